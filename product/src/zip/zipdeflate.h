// Deflate on several cores for the archive writer: the data of each entry is cut into blocks,
// the blocks are compressed side by side on worker threads and handed back in their order, so
// that their concatenation is one raw deflate stream per entry.
//
// Every block of an entry but the first is compressed with the 32 KiB of the entry's data before
// it as its dictionary, and every block but the last ends with a sync flush (on a byte
// boundary); the last one finishes the stream. Each block carries the CRC-32 of its data, which
// the caller combines in order (crc32_combine). Blocks of the next entry are compressed while the
// last ones of the previous entry are still being written, so many small entries keep every
// worker busy too.
//
// Memory stays bounded whatever the size of the data: a fixed number of blocks (twice the
// workers) is in flight, each holding its input, its dictionary and its output.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {
namespace zip {

// One block of an entry, compressed, as the sink receives it.
struct DeflatedBlock {
    std::uint64_t entry;        // the tag given to AddEntry
    bool first;                 // the entry's first block
    bool last;                  // the entry's last block: its stream ends here
    const unsigned char* data;  // the compressed bytes
    std::size_t size;           //
    unsigned long crc;          // CRC-32 of the block's uncompressed data
    std::size_t uncompressed;   // the block's uncompressed size
};

class ParallelDeflater {
public:
    // Fills buffer with up to `size` bytes of the entry's data: the whole buffer unless the data
    // ends; `got` receives the count (0 at the end). False stops the entry.
    using Reader = std::function<bool(unsigned char* buffer, std::size_t size, std::size_t& got)>;
    // Takes each compressed block, in order; false stops everything.
    using Sink = std::function<bool(const DeflatedBlock& block)>;

    enum class Status { Ok, ReadFailed, SinkFailed, DeflateFailed };

    static constexpr std::size_t kDefaultBlockSize = 256 * 1024;
    // The smallest block size taken (smaller requests are raised to it).
    static constexpr std::size_t kMinBlockSize = 16 * 1024;
    // What a block may add to its data besides the bound of one deflate stream at most (the sync
    // flush's empty stored block and the ends of the blocks deflate had begun).
    static constexpr std::size_t kBlockOverhead = 64;

    // The hardware's thread count, at least 1 and at most 8.
    static unsigned DefaultWorkerCount();

    // The blocks in flight for a number of workers: read ahead of the sink, being compressed or
    // waiting to be handed over, never more.
    static std::size_t PoolSize(unsigned workers);

    explicit ParallelDeflater(Sink sink, std::size_t blockSize = kDefaultBlockSize,
                              unsigned workers = DefaultWorkerCount());
    // Stops the workers; blocks not yet handed to the sink are dropped.
    virtual ~ParallelDeflater();

    ParallelDeflater(const ParallelDeflater&) = delete;
    ParallelDeflater& operator=(const ParallelDeflater&) = delete;

    // Reads one entry's data to its end and queues its blocks; the sink meanwhile receives the
    // blocks that are ready (of this entry or the ones before). Returns once every block of the
    // entry is queued. After a failure nothing more is compressed and every later call fails with
    // the same status.
    Status AddEntry(std::uint64_t entry, const Reader& read);
    // Hands every queued block to the sink.
    Status Finish();

    std::size_t BlockSize() const { return m_blockSize; }

protected:
    // Starts one worker thread running `work`; throws std::system_error when no thread can be
    // started (tests replace it to fail).
    virtual std::thread StartWorker(std::function<void()> work);

private:
    struct Block;

    Block* Acquire();
    void Submit(Block* block);
    // Hands the oldest queued block to the sink once it is done; false when nothing is queued.
    bool DeliverOldest();
    void Work();
    void Stop();

    Sink m_sink;
    const std::size_t m_blockSize;
    const unsigned m_maxWorkers;
    std::vector<std::unique_ptr<Block>> m_blocks;
    std::vector<Block*> m_free;
    std::deque<Block*> m_order;            // queued blocks, oldest first (the main thread's only)
    std::vector<unsigned char> m_history;  // the entry's last 32 KiB so far
    Status m_status;

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_blockDone;
    std::deque<Block*> m_todo;  // guarded by m_mutex
    unsigned m_idle;            // guarded by m_mutex
    bool m_stop;                // guarded by m_mutex
    std::vector<std::thread> m_threads;
};

}  // namespace zip
}  // namespace ostrel
