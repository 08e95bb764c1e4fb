#!/bin/sh
# Assembles the boot images from a finished build directory:
#   live.img  GPT disk, partition 1 = FAT32 EFI system partition with the
#             loader, its configuration, the kernel, the device tree and apps
#   disk.img  64 MiB MBR hard disk, one FAT32 partition with sample files
# Usage: tools/mkimages.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/image-work"
rm -rf "$work"
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1

cp "$root/tools/image/limine.conf" "$root/tools/image/limine.cfg" "$build/"

# FAT32 needs at least 65,525 clusters; 512-byte clusters keep mtools honest.
esp_mib=40
esp="$work/esp.img"
mkfs.fat -F 32 -S 512 -s 1 -n TAVREL-LIVE -C "$esp" $((esp_mib * 1024)) >/dev/null
mmd -i "$esp" ::/EFI ::/EFI/BOOT ::/apps
mcopy -i "$esp" "$build/BOOTAA64.EFI" ::/EFI/BOOT/BOOTAA64.EFI
mcopy -i "$esp" "$root/tools/image/limine.cfg" ::/EFI/BOOT/limine.cfg
mcopy -i "$esp" "$build/BOOTAA64.EFI" ::/bootaa64.efi
mcopy -i "$esp" "$build/kernel.elf" "$build/virt.dtb" "$build/limine.conf" "$build/limine.cfg" ::/
if [ -d "$build/apps" ]; then
    for app in "$build"/apps/*.tsapp; do
        [ -e "$app" ] || continue
        mcopy -i "$esp" "$app" ::/
    done
fi

# GPT: one EFI system partition from 1 MiB, the backup table after it.
live="$work/live.img"
truncate -s $(((esp_mib + 2) * 1024 * 1024)) "$live"
printf 'label: gpt\nstart=2048, size=%d, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name="Tavrel live"\n' \
    $((esp_mib * 2048)) | sfdisk --quiet "$live"
dd if="$esp" of="$live" bs=1M seek=1 conv=notrunc status=none
mv "$live" "$build/live.img"

# The hard disk: MBR, one FAT32 (LBA) partition filling the disk.
disk="$work/disk.img"
part="$work/disk-part.img"
truncate -s 64M "$disk"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk --quiet "$disk"
part_sectors=$(( (64 * 1024 * 1024 / 512) - 2048 ))
mkfs.fat -F 32 -S 512 -s 1 -n TAVREL-DISK -C "$part" $((part_sectors / 2)) >/dev/null
mmd -i "$part" ::/docs
mcopy -i "$part" "$root/tools/image/readme.txt" ::/readme.txt
printf 'A file with a long name.\n' > "$work/long.txt"
mcopy -i "$part" "$work/long.txt" "::/Long File Name Example.txt"
printf 'Merhaba dünya!\n' > "$work/merhaba.txt"
mcopy -i "$part" "$work/merhaba.txt" "::/merhaba dünya.txt"
printf 'Notes kept in a subdirectory.\n' > "$work/notes.txt"
mcopy -i "$part" "$work/notes.txt" "::/docs/notes.txt"
# A file spanning many clusters, with a pattern that shows misplaced blocks.
i=0
: > "$work/big.txt"
while [ $i -lt 400 ]; do
    printf 'line %04d of a multi-cluster sample file for Tavrel\n' $i >> "$work/big.txt"
    i=$((i + 1))
done
mcopy -i "$part" "$work/big.txt" "::/docs/big sample.txt"
dd if="$part" of="$disk" bs=512 seek=2048 conv=notrunc status=none
mv "$disk" "$build/disk.img"
rm -rf "$work"
