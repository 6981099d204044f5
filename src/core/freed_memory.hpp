// What the allocator does with memory the program frees: kept for the next allocation, or
// handed back to the kernel.
#pragma once

namespace hv::core {

// Keeps freed memory in the process for the next allocation instead of handing it back to
// the kernel. Each stage of an analysis frees big buffers shortly before the next stage asks
// for as much again; by default the allocator unmaps every buffer of more than 32 MB, trims
// the top of its heap and gives each worker thread a heap of its own, so the next buffer is
// made of fresh pages, each faulted in and cleared by the kernel. Reused instead, the pages
// are already there. Only for commands that exit after one analysis: a long-running server
// would keep the memory of its largest analysis for good.
void keep_freed_memory();

// Hands the free memory of every heap back to the kernel: for a long-running process after a
// large piece of work, so that it does not go on holding what that work used.
void return_freed_memory();

}  // namespace hv::core
