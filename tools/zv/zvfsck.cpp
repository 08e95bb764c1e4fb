// zvfsck [--repair] IMAGE[@OFFSET]: checks a ZuzoviVA volume in a disk image
// and prints one line per problem. Exit status 0 clean, 1 problems found
// (left after a repair), 2 the image could not be opened or the arguments
// are wrong. Writes the image only with --repair.
#include <stdio.h>
#include <string.h>

#include "tools/zv/zv_image.h"
#include "tools/zv/zvfsck_check.h"

namespace {

void usage(FILE* to)
{
    fputs("Usage: zvfsck [--repair] IMAGE[@OFFSET]\n"
          "Checks the ZuzoviVA volume in IMAGE, which starts OFFSET bytes into the\n"
          "file (default 0; a multiple of 512, decimal or 0x hex; for example\n"
          "disk.img@1048576 for a partition starting at 1 MiB). Prints one line per\n"
          "problem and exits 1 when there is any, 0 when the volume is clean.\n"
          "--repair mends what a power cut or a failed write leaves (lost blocks,\n"
          "orphan inodes, stale records and free counts) and nothing else.\n",
          to);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        usage(stdout);
        return 0;
    }
    const bool repair = argc == 3 && !strcmp(argv[1], "--repair");
    if (argc != 2 && !repair) {
        usage(stderr);
        return 2;
    }
    const char* where = argv[argc - 1];
    zv_image img;
    if (zv_image_open(&img, where, repair) != 0)
        return 2;
    zvfsck_report rep;
    int problems;
    if (repair) {
        std::vector<std::string> mended;
        zvfsck_repair(&img.dev, rep, mended);
        for (const std::string& line : mended)
            printf("%s: %s\n", where, line.c_str());
        problems = static_cast<int>(rep.problems.size());
    } else {
        problems = zvfsck_check(&img.dev, rep);
    }
    zv_image_close(&img);
    for (const std::string& line : rep.problems)
        printf("%s: %s\n", where, line.c_str());
    if (problems) {
        printf("%s: %d problem%s\n", where, problems, problems == 1 ? "" : "s");
        return 1;
    }
    printf("%s: clean, %llu files, %llu directories, %llu/%llu blocks free\n", where,
           static_cast<unsigned long long>(rep.files), static_cast<unsigned long long>(rep.directories),
           static_cast<unsigned long long>(rep.blocks_free), static_cast<unsigned long long>(rep.blocks_total));
    return 0;
}
