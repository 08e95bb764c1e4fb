// Partition scan: MBR and GPT partitions of every whole disk become block
// devices of their own ("vda1"), forwarding to the parent with an offset.
#pragma once

#include "kernel/block.h"

void partition_scan_all();
