// The ZuzoviVA volume checker behind zvfsck: reads a volume through a
// block_device and reports every inconsistency it finds as one line. It is
// written from the on-disk format alone and shares no allocation or
// mapping code with the filesystem, so it can catch that code's mistakes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/block.h"

struct zvfsck_report {
    std::vector<std::string> problems;
    uint64_t files = 0;
    uint64_t directories = 0;
    uint64_t blocks_total = 0;      // blocks the groups cover
    uint64_t blocks_free = 0;       // clear bits in the block bitmaps
};

// Checks the volume; the result is the number of problems (0: clean).
int zvfsck_check(block_device* dev, zvfsck_report& out);

// Mends what a power cut or a failed write can leave: blocks and inodes in
// use that nothing reaches (lost space, orphans), free inodes with stale
// records, blocks in use marked free, and free counts that disagree with
// the bitmaps. Anything else found is left alone and nothing is written.
// 0 when the volume is clean afterwards (`out` is the check after the
// repair, `mended` says what was done); -1 when it refused or could not
// write.
int zvfsck_repair(block_device* dev, zvfsck_report& out, std::vector<std::string>& mended);
