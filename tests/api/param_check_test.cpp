// The two parameter checks accept and refuse records as the creation
// entries need.
#include "api/param_check.h"

#include "ko_test.h"

namespace {

// The defaults are accepted values, so a row spells out little more than the field it tests.
SHADOWPARAM Param(int32_t type, int32_t x, int32_t y, int32_t scale = 100, int32_t softness = 4,
                  int32_t cb = sizeof(SHADOWPARAM)) {
    return SHADOWPARAM{cb, type, x, y, scale, softness};
}

TEST(ParamCheck, TableOfRecords) {
    // Limits are tested from both sides: scale 49 and 50, 200 and 201; softness -1 and 0, 150 and
    // 151. Types 5 and 6 add rules on the offsets, such as x from 0 to 75 for type 6.
    const struct {
        SHADOWPARAM p;
        int32_t floorLimit;
        int32_t shadow;  // ValidateShadowParam
        int32_t floor;   // ValidateFloorParam with floorLimit
    } cases[] = {
        {Param(0, 0, 0, 100, 4, 23), 100, 0, 0},
        {Param(0, 0, 0, 100, 4, 25), 100, 0, 0},
        {Param(-1, 0, 0), 100, 0, 0},
        {Param(7, 0, 0), 100, 0, 0},
        {Param(0, 0, 0), 100, 1, 1},
        {Param(6, 0, 0), 100, 1, 1},
        {Param(0, 0, 0, 49), 100, 0, 0},
        {Param(0, 0, 0, 201), 100, 0, 0},
        {Param(0, 0, 0, 50), 100, 1, 1},
        {Param(0, 0, 0, 200), 100, 1, 1},
        {Param(0, 0, 0, 100, -1), 100, 0, 0},
        {Param(0, 0, 0, 100, 151), 100, 0, 0},
        {Param(0, 0, 0, 100, 0), 100, 1, 1},
        {Param(0, 0, 0, 100, 150), 100, 1, 1},
        {Param(0, -500, 100000), 100, 1, 1},  // offsets are not checked for types 0..4
        {Param(4, 76, -3), 100, 1, 1},
        {Param(5, 10, 100), 99, 1, 0},
        {Param(5, 10, 150), 200, 0, 1},
        {Param(5, 10, -1), 100, 0, 0},
        {Param(6, 76, 10), 100, 0, 0},
        {Param(6, 0, 10), 100, 1, 1},
        {Param(6, 75, 10), 100, 1, 1},
        {Param(6, -1, 10), 100, 0, 0},
        {Param(5, 0, 0), -1, 1, 0},  // a negative floor limit refuses every floor record
        {Param(0, 0, 0), -1, 1, 1},
    };
    // Both checks get the same record, but floorLimit reaches only the floor check. That is why
    // the type 5 rows can differ: y 100 passes the shadow check and fails a floor limit of 99,
    // while y 150 fails the shadow check and passes a limit of 200.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.p.nType << " x " << c.p.nX << " y " << c.p.nY << " scale " << c.p.nScale
                     << " soft " << c.p.nSoftness << " cb " << c.p.cbSize);
        EXPECT_EQ(ko::ValidateShadowParam(&c.p), c.shadow);
        EXPECT_EQ(ko::ValidateFloorParam(&c.p, c.floorLimit), c.floor);
    }
}

// A null record is refused with 0, like a bad one, and is not read.
TEST(ParamCheck, NullRecordFails) {
    EXPECT_EQ(ko::ValidateShadowParam(nullptr), 0);
    EXPECT_EQ(ko::ValidateFloorParam(nullptr, 100), 0);
}

}  // namespace
