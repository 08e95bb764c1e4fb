// File-backed block_device for the host tools: pread/pwrite at the volume's
// byte offset, refusing any block past the end the file had when opened.
#include "tools/zv/zv_image.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

int image_io(block_device* dev, uint64_t lba, uint32_t count, void* buf, bool write)
{
    auto* img = static_cast<zv_image*>(dev->priv);
    // Comparing against what remains after lba keeps the test free of overflow, which lba + count
    // would not be. With 100 blocks, lba 98 and count 3 are refused because 3 > 2, while count 2
    // passes.
    if (lba > dev->block_count || count > dev->block_count - lba)
        return -1;
    const uint64_t bytes = static_cast<uint64_t>(count) * zv_image_block;
    uint64_t done = 0;
    // pread and pwrite may move fewer bytes than asked, so the loop goes on from `done` until the
    // whole request is through.
    while (done < bytes) {
        const off_t at = static_cast<off_t>(img->offset + lba * zv_image_block + done);
        char* p = static_cast<char*>(buf) + done;
        const ssize_t n = write ? pwrite(img->fd, p, bytes - done, at) : pread(img->fd, p, bytes - done, at);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means no progress, as when the file has shrunk since it was opened;
        // retrying would loop for ever.
        if (n <= 0)
            return -1;
        done += static_cast<uint64_t>(n);
    }
    return 0;
}

int image_read(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    return image_io(dev, lba, count, buf, false);
}

int image_write(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    return image_io(dev, lba, count, buf, true);
}

} // namespace

int zv_image_open(zv_image* img, const char* where, bool writable)
{
    memset(img, 0, sizeof(*img));
    img->fd = -1;
    std::string path = where;
    const size_t at = path.rfind('@');
    if (at != std::string::npos) {
        const std::string num = path.substr(at + 1);
        char* end = nullptr;
        // strtoull reports overflow through errno and does not clear it on success, so it must be
        // zero beforehand.
        errno = 0;
        const unsigned long long off = strtoull(num.c_str(), &end, 0);
        if (num.empty() || errno || *end || off % zv_image_block) {
            fprintf(stderr, "%s: the offset must be a byte count that is a multiple of %u\n", where,
                    zv_image_block);
            return -1;
        }
        img->offset = off;
        path.resize(at);
    }
    img->fd = open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    if (img->fd < 0) {
        fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    struct stat st;
    // An offset equal to the file's size passes and gives a device of 0 blocks.
    if (fstat(img->fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < img->offset) {
        fprintf(stderr, "%s: the offset lies past the end of the image\n", where);
        zv_image_close(img);
        return -1;
    }
    const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    snprintf(img->dev.name, sizeof(img->dev.name), "%s", base.c_str());
    img->dev.block_size = zv_image_block;
    // A trailing partial block is left out: 1300 bytes from offset 0 make 2 blocks.
    img->dev.block_count = (static_cast<uint64_t>(st.st_size) - img->offset) / zv_image_block;
    img->dev.read = image_read;
    // A null write marks the device read-only; zv_image_close and zvfsck_repair both test it.
    img->dev.write = writable ? image_write : nullptr;
    // The callbacks find the descriptor and offset through this pointer, so the zv_image must stay
    // at the same address while the device is in use.
    img->dev.priv = img;
    return 0;
}

void zv_image_close(zv_image* img)
{
    if (img->fd >= 0) {
        if (img->dev.write)
            fsync(img->fd);
        close(img->fd);
    }
    img->fd = -1;
}
