// The platform layer's heaps and rectangle function, and its hooks.
#include <cstring>

#include "ko_platform.h"
#include "ko_test.h"

namespace {

namespace plat = ko::plat;
using kotest::KoTest;

class Platform : public KoTest {};

TEST_F(Platform, FixedAndMovableBlocksAreZeroedAndCounted) {
    plat::HGLOBAL fixed = plat::GlobalAlloc(plat::kGptr, 100);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(plat::test::LiveBlocks() >= 1, true);
    const auto* bytes = static_cast<const unsigned char*>(fixed);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0);

    plat::HGLOBAL movable = plat::GlobalAlloc(plat::kGhnd, 64);
    ASSERT_NE(movable, nullptr);
    auto* p = static_cast<unsigned char*>(plat::GlobalLock(movable));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(plat::test::HeldLocks(), 1);
    std::memset(p, 1, 64);
    plat::GlobalUnlock(movable);
    EXPECT_EQ(plat::test::HeldLocks(), 0);

    plat::HLOCAL local = plat::LocalAlloc(plat::kLhnd, 512);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(plat::LocalLock(local), nullptr);
    plat::LocalUnlock(local);

    EXPECT_EQ(plat::GlobalFree(fixed), nullptr);
    EXPECT_EQ(plat::GlobalFree(movable), nullptr);
    EXPECT_EQ(plat::LocalFree(local), nullptr);
}

TEST_F(Platform, NthAllocationAndLockFail) {
    plat::test::FailNthAlloc(2);
    plat::HGLOBAL a = plat::GlobalAlloc(plat::kGptr, 8);
    plat::HGLOBAL b = plat::GlobalAlloc(plat::kGptr, 8);
    plat::HGLOBAL c = plat::GlobalAlloc(plat::kGhnd, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    ASSERT_NE(c, nullptr);
    plat::test::FailNthLock(1);
    EXPECT_EQ(plat::GlobalLock(c), nullptr);
    EXPECT_NE(plat::GlobalLock(c), nullptr);
    plat::GlobalUnlock(c);
    plat::GlobalFree(a);
    plat::GlobalFree(c);
}

TEST_F(Platform, OffsetRectMovesBothEdges) {
    RECT r{-10, 28, 68, 99};
    EXPECT_TRUE(plat::OffsetRect(&r, 10, 0));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 78);
    EXPECT_EQ(r.top, 28);
    EXPECT_EQ(r.bottom, 99);
}

TEST_F(Platform, QueuedKeyMessagesArePeekedInOrder) {
    plat::test::QueueKeyMessage(plat::kWmKeyDown, 'X');
    plat::test::QueueKeyMessage(plat::kWmChar, 'x');
    EXPECT_EQ(plat::test::QueuedKeyMessages(), 2);
    plat::MSG msg{};
    ASSERT_TRUE(plat::PeekMessageA(&msg, plat::kWmKeyFirst, plat::kWmSysDeadChar, plat::kPmRemove));
    EXPECT_EQ(msg.message, plat::kWmKeyDown);
    EXPECT_EQ(msg.wParam, uintptr_t('X'));
    ASSERT_TRUE(plat::PeekMessageA(&msg, plat::kWmKeyFirst, plat::kWmSysDeadChar, plat::kPmRemove));
    EXPECT_EQ(msg.message, plat::kWmChar);
    EXPECT_FALSE(plat::PeekMessageA(&msg, plat::kWmKeyFirst, plat::kWmSysDeadChar, plat::kPmRemove));
}

}  // namespace
