// zvfsck's tree checks: every inode in use and the blocks its pointers
// reach (in range, outside metadata, owned once, counted in i_blocks), then
// the directory tree from the root, breadth first, with every record's
// shape, ".", "..", names, types, reachability, link counts and orphans.
#include <stdio.h>
#include <string.h>

#include <deque>
#include <set>
#include <string>

#include "tools/zv/zvfsck_internal.h"

namespace {

uint32_t entry(const std::vector<uint8_t>& b, uint32_t i)
{
    // Copying the bytes avoids reading a 32-bit value through a pointer that may not be aligned
    // for it.
    uint32_t v;
    memcpy(&v, b.data() + i * 4, 4);
    return v;
}

// Claims block p for inode n; false when it must not be followed.
bool claim(zvfsck_run& r, uint32_t n, uint32_t p, const char* what)
{
    // This must come before the owner lookup, which has one entry per covered block.
    if (p >= r.covered) {
        r.problem("inode %u: %s pointer %u lies outside the volume", n, what, p);
        return false;
    }
    const uint32_t own = r.owner[p];
    if (own == zvfsck_meta) {
        r.problem("inode %u: %s pointer %u points into metadata", n, what, p);
        return false;
    }
    // The first claimant keeps the block. This also catches an inode that uses one block twice,
    // and it stops an indirect block that points back to itself from being read as data pointers
    // again.
    if (own) {
        r.problem("block %u: owned by inode %u and inode %u", p, own, n);
        return false;
    }
    r.owner[p] = n;
    return true;
}

// Walks one inode's pointers, claiming each block; fills the directory map.
void claim_blocks(zvfsck_run& r, uint32_t n, zvfsck_inode& in, bool dir)
{
    const zuzoviva_inode& ino = in.raw;
    // Pointers per block: 1024 with 4096-byte blocks.
    const uint32_t P = r.B / 4;
    const uint64_t max_blocks = zuzoviva_max_file_blocks(r.B);
    // The number of logical blocks the size spans: 5000 bytes with 4096-byte blocks want 2. The
    // cap keeps a damaged size from asking for an enormous directory map.
    uint64_t want = (zuzoviva_inode_file_size(ino) + r.B - 1) / r.B;
    if (want > max_blocks)
        want = max_blocks;
    // Only directories get a map, since only their contents are read later. An entry left at 0 is
    // a hole, which check_directory reports.
    if (dir)
        in.map.assign(want, 0);
    uint64_t count = 0;
    // Handles one data pointer, with 0 meaning a hole. The block is counted even if the claim
    // fails, because i_blocks is compared with what the pointers hold. Blocks past the size are
    // claimed and counted too, but stay out of the map.
    auto data = [&](uint64_t l, uint32_t p) {
        if (!p)
            return;
        ++count;
        if (claim(r, n, p, "data") && dir && l < want)
            in.map[l] = p;
    };
    for (uint32_t l = 0; l < zuzoviva_direct_blocks; ++l)
        data(l, ino.i_block[l]);
    if (ino.i_block[14])
        r.problem("inode %u: unused pointer 14 holds %u", n, ino.i_block[14]);
    std::vector<uint8_t> outer, inner;
    const uint32_t ind = ino.i_block[zuzoviva_single_indirect];
    if (ind) {
        ++count;
        // The pointer block is claimed before it is read, so one that lies outside the volume, in
        // metadata or in another inode's hands is never followed. It counts towards i_blocks like
        // a data block.
        if (claim(r, n, ind, "indirect") && r.read_block(ind, outer)) {
            for (uint32_t i = 0; i < P; ++i)
                data(zuzoviva_direct_blocks + i, entry(outer, i));
        }
    }
    const uint32_t dind = ino.i_block[zuzoviva_double_indirect];
    if (dind) {
        ++count;
        // The single indirect walk is over by now, so `outer` can be reused; `inner` must be
        // separate because the loop still reads `outer`.
        if (claim(r, n, dind, "double indirect") && r.read_block(dind, outer)) {
            for (uint32_t j = 0; j < P; ++j) {
                const uint32_t p2 = entry(outer, j);
                if (!p2)
                    continue;
                ++count;
                if (!claim(r, n, p2, "second-level indirect") || !r.read_block(p2, inner))
                    continue;
                for (uint32_t i = 0; i < P; ++i)
                    data(zuzoviva_direct_blocks + P + static_cast<uint64_t>(j) * P + i, entry(inner, i));
            }
        }
    }
    // i_blocks counts units of zuzoviva_sector bytes, not volume blocks, and includes the indirect
    // blocks.
    const uint64_t sectors = count * (r.B / zuzoviva_sector);
    if (sectors != ino.i_blocks)
        r.problem("inode %u: i_blocks is %u, its pointers hold %llu blocks (%llu units)", n, ino.i_blocks,
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(sectors));
}

bool is_dot(const char* s) { return strcmp(s, ".") == 0; }
bool is_dotdot(const char* s) { return strcmp(s, "..") == 0; }

// Folds ASCII letters to upper case, so "Readme" and "README" in one directory are the same name
// to the duplicate test. Other bytes are left as they are.
std::string folded(const char* s)
{
    std::string f = s;
    for (char& c : f)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return f;
}

void check_child(zvfsck_run& r, uint32_t d, const char* name, uint32_t c, uint8_t type,
                 std::deque<uint32_t>& queue)
{
    // Inode numbers start at 1 and r.inodes at 0, so the range must be checked before the lookup
    // below.
    if (c == 0 || c > r.total_inodes) {
        r.problem("directory %u: '%s' names inode %u, outside the inode table", d, name, c);
        return;
    }
    zvfsck_inode& child = r.inodes[c - 1];
    // A zero mode also covers an inode whose type zvfsck_check_inodes did not recognise, because
    // that check clears the mode in memory.
    if (!child.used || !child.readable || child.raw.i_mode == 0) {
        r.problem("directory %u: '%s' names inode %u, which is not in use", d, name, c);
        return;
    }
    const bool dir = zuzoviva_is_dir_mode(child.raw.i_mode);
    const uint8_t expect = dir ? zuzoviva_ft_dir : zuzoviva_ft_file;
    if (type != expect)
        r.problem("directory %u: '%s' has file type %u, its inode %u is a %s", d, name, type, c,
                  dir ? "directory" : "file");
    // For files the total is compared with the link count once the whole tree has been walked.
    ++child.refs;
    // A file may be named by several records and has nothing below it, so it never enters the
    // queue.
    if (!dir) {
        child.reached = true;
        return;
    }
    if (c == zuzoviva_root_ino) {
        r.problem("directory %u: '%s' names the root directory", d, name);
        return;
    }
    // Queuing a directory only on its first visit keeps the walk finite even when the records form
    // a loop.
    if (child.reached) {
        r.problem("directory %u: '%s' names directory %u, already named in directory %u (a loop or a "
                  "second link)", d, name, c, child.parent);
        return;
    }
    child.reached = true;
    // Must be set before the child is taken from the queue, as check_directory compares its '..'
    // record with it.
    child.parent = d;
    queue.push_back(c);
}

void check_directory(zvfsck_run& r, uint32_t d, std::deque<uint32_t>& queue)
{
    zvfsck_inode& in = r.inodes[d - 1];
    const uint64_t size = zuzoviva_inode_file_size(in.raw);
    if (size == 0 || size % r.B)
        r.problem("directory %u: size %llu is not a positive multiple of %u", d,
                  static_cast<unsigned long long>(size), r.B);
    std::set<std::string> names;
    std::vector<uint8_t> blk;
    uint32_t seq = 0;          // records seen in use, for "." and ".."
    // The map comes from claim_blocks, so a block whose claim was refused shows up here as a hole.
    for (uint64_t l = 0; l < in.map.size(); ++l) {
        const uint32_t p = in.map[l];
        if (!p) {
            r.problem("directory %u: logical block %llu is a hole", d, static_cast<unsigned long long>(l));
            continue;
        }
        if (!r.read_block(p, blk)) {
            r.problem("directory %u: block %u cannot be read", d, p);
            continue;
        }
        uint32_t off = 0;
        while (off < r.B) {
            // Guarantees a whole header inside the block before its fields are read.
            if (off + zuzoviva_dirent_header > r.B) {
                r.problem("directory %u: block %u: record at %u crosses the block's end", d, p, off);
                break;
            }
            const uint8_t* rec = blk.data() + off;
            uint32_t ino;
            uint16_t len;
            memcpy(&ino, rec, 4);
            memcpy(&len, rec + 4, 2);
            const uint8_t name_len = rec[6], type = rec[7];
            // A length of at least one header also makes the offset advance each time. After a bad
            // length the next record cannot be found, so the rest of this block is skipped and the
            // walk goes on with the next one.
            if (len < zuzoviva_dirent_header || off + len > r.B) {
                r.problem("directory %u: block %u: record at %u has length %u", d, p, off, len);
                break;
            }
            const bool first = l == 0 && off == 0;
            // A record with inode 0 or an empty name is unused: its length is stepped over and its
            // contents are not checked.
            if (ino && name_len) {
                // The name must end inside its own record and within zuzoviva_name_area, whichever
                // is shorter.
                const uint32_t area = len - zuzoviva_dirent_header < zuzoviva_name_area
                                          ? len - zuzoviva_dirent_header
                                          : zuzoviva_name_area;
                const char* raw = reinterpret_cast<const char*>(rec + zuzoviva_dirent_header);
                // The terminator has to be found before strlen and the messages below treat the
                // bytes as a string.
                const void* nul = memchr(raw, 0, area);
                if (!nul) {
                    r.problem("directory %u: block %u: record at %u has a name not ended within its record",
                              d, p, off);
                } else {
                    const char* name = raw;
                    const size_t n = strlen(name);
                    if (n != name_len)
                        r.problem("directory %u: '%s' has name_len %u for %zu characters", d, name, name_len, n);
                    if (strchr(name, '/'))
                        r.problem("directory %u: '%s' holds a '/'", d, name);
                    if (seq == 0) {
                        if (!first || !is_dot(name) || ino != d)
                            r.problem("directory %u: does not start with '.' naming itself", d);
                    } else if (seq == 1) {
                        // The root was entered as its own parent, so its '..' must name the root
                        // itself.
                        if (!is_dotdot(name) || ino != in.parent)
                            r.problem("directory %u: second record is not '..' naming its parent %u", d,
                                      in.parent);
                    } else if (is_dot(name) || is_dotdot(name)) {
                        r.problem("directory %u: a further '%s' record", d, name);
                    } else if (!names.insert(folded(name)).second) {
                        r.problem("directory %u: '%s' appears twice", d, name);
                    } else {
                        check_child(r, d, name, ino, type, queue);
                    }
                    if ((seq == 0 || seq == 1) && type != zuzoviva_ft_dir)
                        r.problem("directory %u: '%s' record has file type %u", d, name, type);
                }
                // Counted even when the name was not terminated, so that the following record is
                // still judged by its true position.
                ++seq;
            } else if (first) {
                r.problem("directory %u: does not start with '.' naming itself", d);
                // An unused first record stands in for the missing '.', so the next record in use
                // is tested as '..'.
                ++seq;
            }
            off += len;
        }
    }
    if (seq < 2)
        r.problem("directory %u: lacks its '.' and '..' records", d);
}

} // namespace

// Checks each record by itself and claims its blocks. Inodes whose table block could not be read
// are passed over.
void zvfsck_check_inodes(zvfsck_run& r)
{
    for (uint32_t n = 1; n <= r.total_inodes; ++n) {
        zvfsck_inode& in = r.inodes[n - 1];
        if (!in.readable)
            continue;
        const uint16_t mode = in.raw.i_mode;
        // Inode 1 is reserved: it only has to be marked in use, and its record and pointers are
        // not examined.
        if (n == 1) {
            if (!in.used)
                r.problem("inode 1: reserved but marked free");
            continue;
        }
        if (!in.used) {
            if (mode != 0)
                r.problem("inode %u: marked free but its record is not cleared (mode 0x%x)", n, mode);
            continue;
        }
        if (mode == 0) {
            r.problem("inode %u: marked in use but empty", n);
            continue;
        }
        const bool dir = zuzoviva_is_dir_mode(mode);
        if (!dir && !zuzoviva_is_file_mode(mode)) {
            r.problem("inode %u: unknown type in mode 0x%x", n, mode);
            // Changes only the copy in memory. A record naming this inode is then reported as
            // naming one not in use, and the orphan pass leaves it alone.
            in.raw.i_mode = 0;           // not followed further
            continue;
        }
        if (n == zuzoviva_root_ino && !dir)
            r.problem("inode 2: the root is not a directory");
        if (in.raw.i_size_hi)
            r.problem("inode %u: size above 4 GiB", n);
        if (zuzoviva_inode_file_size(in.raw) > zuzoviva_max_file_blocks(r.B) * r.B)
            r.problem("inode %u: size %llu is beyond what its pointers can map", n,
                      static_cast<unsigned long long>(zuzoviva_inode_file_size(in.raw)));
        // Counts inodes in use, including orphans, since the tree has not been walked yet.
        if (dir)
            ++r.rep->directories;
        else
            ++r.rep->files;
        claim_blocks(r, n, in, dir);
    }
}

void zvfsck_check_tree(zvfsck_run& r)
{
    // With fewer inodes than the root's number, the lookup below would run past the end of the
    // vector.
    if (r.total_inodes < zuzoviva_root_ino)
        return;
    zvfsck_inode& root = r.inodes[zuzoviva_root_ino - 1];
    if (!root.used || !root.readable || !zuzoviva_is_dir_mode(root.raw.i_mode)) {
        r.problem("inode 2: the root directory is missing");
        return;
    }
    // No child record leads to the root, so it is marked by hand; otherwise the pass below would
    // call it an orphan.
    root.reached = true;
    root.parent = zuzoviva_root_ino;
    std::deque<uint32_t> queue{zuzoviva_root_ino};
    while (!queue.empty()) {
        const uint32_t d = queue.front();
        queue.pop_front();
        check_directory(r, d, queue);
    }
    // Orphans and link counts can be judged only after the queue is empty, when every reachable
    // record has been seen.
    for (uint32_t n = zuzoviva_root_ino; n <= r.total_inodes; ++n) {
        const zvfsck_inode& in = r.inodes[n - 1];
        if (!in.used || !in.readable || in.raw.i_mode == 0)
            continue;
        const bool dir = zuzoviva_is_dir_mode(in.raw.i_mode);
        if (!in.reached) {
            r.problem("inode %u: a %s in use that no directory reaches (orphan)", n, dir ? "directory" : "file");
            // An orphan's link count is not compared as well, so each orphan gives one line here.
            continue;
        }
        if (dir) {
            // A directory's count is fixed at 2 and does not grow with its subdirectories.
            if (in.raw.i_links_count != 2)
                r.problem("inode %u: directory with link count %u, expected 2", n, in.raw.i_links_count);
        } else if (in.raw.i_links_count != in.refs) {
            r.problem("inode %u: link count %u, named by %u records", n, in.raw.i_links_count, in.refs);
        }
    }
}
