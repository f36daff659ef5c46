// The round blur's row loops compiled for 32-byte vectors.
#include "style/box_pass_vectors.h"

#if defined(__AVX2__)

namespace ko {
namespace {

#include "style/box_pass_rows.inc"

}  // namespace

BoxRowOps BoxRowOpsAvx2() {
    return BoxRowOps{OutputRow, StepRow, AddRow, SubRow, WidenRow, NarrowRow};
}

}  // namespace ko

#endif
