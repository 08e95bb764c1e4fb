// A small FAT32 consistency check for the operation-sequence harness, written
// from the on-disk layout alone (no code shared with fs/): every copy of the
// FAT equal, every chain inside the volume and ended, no cluster owned
// twice, file sizes matching their chains, no duplicate short names in a
// directory, and no allocated cluster that nothing reaches. Host code only.
#pragma once

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"

namespace fuzz {

class fat_checker {
public:
    explicit fat_checker(const fake::ram_disk& d) : disk_(d) {}

    // Problems, one per line; empty for a clean volume.
    FUZZ_UNTRACED std::string run()
    {
        uint8_t bs[512];
        disk_.peek(0, bs, sizeof bs);
        bps_ = le16(bs + 11);
        spc_ = bs[13];
        const uint32_t reserved = le16(bs + 14);
        const uint32_t fats = bs[16];
        const uint32_t total = le16(bs + 19) ? le16(bs + 19) : le32(bs + 32);
        const uint32_t fat_sectors = le32(bs + 36);
        root_ = le32(bs + 44);
        if (bps_ != 512 || spc_ == 0 || fats == 0 || fat_sectors == 0)
            return "bad boot sector\n";
        fat_start_ = reserved;
        data_start_ = reserved + fats * fat_sectors;
        clusters_ = (total - data_start_) / spc_;
        const size_t fat_bytes = size_t(fat_sectors) * 512;
        fat_.resize(fat_bytes / 4);
        disk_.peek(uint64_t(fat_start_) * 512, fat_.data(), fat_bytes);
        std::vector<uint32_t> copy(fat_.size());
        for (uint32_t f = 1; f < fats; ++f) {
            disk_.peek((uint64_t(fat_start_) + uint64_t(f) * fat_sectors) * 512, copy.data(), fat_bytes);
            for (uint32_t c = 2; c < clusters_ + 2; ++c)
                if ((copy[c] & 0x0FFFFFFF) != (fat_[c] & 0x0FFFFFFF)) {
                    problem("FAT copy " + std::to_string(f) + " differs at cluster " + std::to_string(c));
                    break;
                }
        }
        owner_.assign(clusters_ + 2, 0);
        std::vector<uint32_t> root_chain = chain(root_, "root");
        walk_dir(root_chain, "", 0);
        for (uint32_t c = 2; c < clusters_ + 2; ++c)
            if ((fat_[c] & 0x0FFFFFFF) != 0 && (fat_[c] & 0x0FFFFFFF) != 0x0FFFFFF7 && owner_[c] == 0) {
                problem("cluster " + std::to_string(c) + " allocated but unreached");
                break;
            }
        return out_;
    }

private:
    static uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
    static uint32_t le32(const uint8_t* p) { return le16(p) | (uint32_t(le16(p + 2)) << 16); }
    void problem(const std::string& s)
    {
        if (out_.size() < 4000)
            out_ += s + "\n";
    }
    uint32_t entry(uint32_t c) const { return fat_[c] & 0x0FFFFFFF; }

    FUZZ_UNTRACED std::vector<uint32_t> chain(uint32_t first, const std::string& who)
    {
        std::vector<uint32_t> out;
        uint32_t c = first;
        while (true) {
            if (c < 2 || c >= clusters_ + 2) {
                problem(who + ": chain leaves the volume at " + std::to_string(c));
                break;
            }
            if (owner_[c]) {
                problem(who + ": cluster " + std::to_string(c) + " owned twice");
                break;
            }
            owner_[c] = 1;
            out.push_back(c);
            const uint32_t next = entry(c);
            if (next >= 0x0FFFFFF8)
                break;
            if (next == 0) {
                problem(who + ": chain runs into free cluster at " + std::to_string(c));
                break;
            }
            c = next;
        }
        return out;
    }

    FUZZ_UNTRACED void walk_dir(const std::vector<uint32_t>& clusters, const std::string& path, unsigned depth)
    {
        if (depth > 16) {
            problem(path + ": nested too deep");
            return;
        }
        std::set<std::string> shorts;
        const uint32_t cs = spc_ * 512u;
        std::vector<uint8_t> buf(cs);
        for (uint32_t c : clusters) {
            disk_.peek((uint64_t(data_start_) + uint64_t(c - 2) * spc_) * 512, buf.data(), cs);
            for (uint32_t off = 0; off < cs; off += 32) {
                const uint8_t* e = buf.data() + off;
                if (e[0] == 0)
                    return;
                if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F || (e[11] & 0x08))
                    continue;
                const std::string sn(reinterpret_cast<const char*>(e), 11);
                if (sn == ".          " || sn == "..         ")
                    continue;
                if (!shorts.insert(sn).second)
                    problem(path + ": short name '" + sn + "' twice");
                const uint32_t first = (uint32_t(le16(e + 20)) << 16) | le16(e + 26);
                const uint32_t size = le32(e + 28);
                const std::string child = path + "/" + sn;
                if (e[11] & 0x10) {
                    if (first == 0) {
                        problem(child + ": directory without a cluster");
                        continue;
                    }
                    walk_dir(chain(first, child), child, depth + 1);
                } else if (first == 0) {
                    if (size != 0)
                        problem(child + ": size without a cluster");
                } else {
                    const size_t n = chain(first, child).size();
                    const size_t want = size == 0 ? 1 : (size + cs - 1) / cs;
                    if (n != want)
                        problem(child + ": " + std::to_string(n) + " clusters for size " + std::to_string(size));
                }
            }
        }
    }

    const fake::ram_disk& disk_;
    uint32_t bps_ = 0, spc_ = 0, root_ = 0, fat_start_ = 0, data_start_ = 0, clusters_ = 0;
    std::vector<uint32_t> fat_;
    std::vector<uint8_t> owner_;
    std::string out_;
};

} // namespace fuzz
