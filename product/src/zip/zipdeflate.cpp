/*
 * Compresses each entry's data on worker threads, one block at a time, and hands the compressed
 * blocks to the sink in the order they were queued. The main thread takes blocks from a fixed pool
 * (Acquire), fills them through the Reader, and queues each one with its dictionary taken from
 * m_history (Submit). Workers take blocks from m_todo, deflate them and mark them done under
 * m_mutex. DeliverOldest waits for the oldest queued block, passes it to the sink and returns it
 * to the pool. Workers start lazily, up to m_maxWorkers, and any failure sets m_status and leads
 * to Stop.
 */
#include "zip/zipdeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace ostrel {
namespace zip {

namespace {

// The window of deflate: how far back a block may refer into the data before it.
constexpr std::size_t kDictionarySize = 32 * 1024;
// Upper bound for DefaultWorkerCount, whatever hardware_concurrency reports.
constexpr unsigned kMaxWorkers = 8;

}  // namespace

struct ParallelDeflater::Block {
    // kDictionarySize bytes of room for the dictionary (which ends where the data begins), then
    // the data.
    std::unique_ptr<unsigned char[]> input;
    // Count of dictionary bytes copied just before Data(); 0 for an entry's first block.
    std::size_t dictionary = 0;
    std::size_t length = 0;
    std::unique_ptr<unsigned char[]> output;
    std::size_t outputCapacity = 0;
    std::size_t outputSize = 0;
    unsigned long crc = 0;
    // The caller's tag for the entry, passed through to the sink unchanged.
    std::uint64_t entry = 0;
    bool first = false;
    bool last = false;
    bool done = false;    // guarded by the deflater's mutex once queued
    bool failed = false;  //

    unsigned char* Data() { return input.get() + kDictionarySize; }
};

unsigned ParallelDeflater::DefaultWorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(cores, kMaxWorkers));
}

// At least 3, since AddEntry may hold both current and next while a third block is being
// compressed. For example, 0 or 1 worker gives 3 blocks and 4 workers give 8.
std::size_t ParallelDeflater::PoolSize(unsigned workers) {
    // Twice the workers: while each worker compresses one block, the next one waits for it.
    return std::max<std::size_t>(3, 2 * std::size_t{std::max(1u, workers)});
}

std::thread ParallelDeflater::StartWorker(std::function<void()> work) { return std::thread(std::move(work)); }

ParallelDeflater::ParallelDeflater(Sink sink, std::size_t blockSize, unsigned workers)
    : m_sink(std::move(sink)),
      m_blockSize(std::max(blockSize, kMinBlockSize)),
      m_maxWorkers(std::max(1u, workers)),
      m_status(Status::Ok),
      m_idle(0),
      m_stop(false) {
    const std::size_t count = PoolSize(m_maxWorkers);
    for (std::size_t i = 0; i < count; ++i) {
        m_blocks.push_back(std::make_unique<Block>());
        m_free.push_back(m_blocks.back().get());
    }
    // Submit appends a block shorter than 32 KiB before trimming, so the history stays under 64
    // KiB.
    m_history.reserve(2 * kDictionarySize);
}

ParallelDeflater::~ParallelDeflater() { Stop(); }

void ParallelDeflater::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so a worker waiting in m_workReady sees it; workers leave without
        // taking further m_todo blocks.
        m_stop = true;
    }
    m_workReady.notify_all();
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
}

ParallelDeflater::Block* ParallelDeflater::Acquire() {
    // With the pool empty, waits for the oldest queued block and delivers it, which frees that
    // block for reuse.
    while (m_free.empty() && DeliverOldest()) {
    }
    Block* block = m_free.back();
    m_free.pop_back();
    // The input buffer is allocated on first use and kept with the block for later entries.
    if (!block->input) block->input.reset(new unsigned char[kDictionarySize + m_blockSize]);
    return block;
}

void ParallelDeflater::Submit(Block* block) {
    // The dictionary: the entry's data just before the block.
    block->dictionary = m_history.size();
    // The dictionary is copied to end exactly where the data begins. For example, a 10 KiB history
    // lands at Data() - 10240.
    std::memcpy(block->Data() - block->dictionary, m_history.data(), block->dictionary);
    const unsigned char* data = block->Data();
    // Keeps the entry's last 32 KiB. A 256 KiB block replaces the history with its tail; a 20 KiB
    // block after 30 KiB of history gives 50 KiB, trimmed to the last 32 KiB.
    if (block->length >= kDictionarySize) {
        m_history.assign(data + block->length - kDictionarySize, data + block->length);
    } else {
        m_history.insert(m_history.end(), data, data + block->length);
        if (m_history.size() > kDictionarySize)
            m_history.erase(m_history.begin(), m_history.end() - static_cast<std::ptrdiff_t>(kDictionarySize));
    }
    block->done = false;
    block->failed = false;
    m_order.push_back(block);
    bool orphaned = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_todo.push_back(block);
        // A worker is started only when none is idle, so a queued block never waits on busy
        // workers while fewer than the maximum run.
        if (m_idle == 0 && m_threads.size() < m_maxWorkers) {
            try {
                m_threads.push_back(StartWorker([this] { Work(); }));
            } catch (const std::system_error&) {
                // Fewer workers do the same work; with none, nothing can be compressed.
                orphaned = m_threads.empty();
            }
        }
    }
    // No thread exists to compress the block; the status makes AddEntry stop the deflater.
    if (orphaned) {
        m_status = Status::DeflateFailed;
        return;
    }
    m_workReady.notify_one();
}

bool ParallelDeflater::DeliverOldest() {
    if (m_order.empty()) return false;
    Block* block = m_order.front();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // done is written by a worker under m_mutex, so it is read under the same lock.
        m_blockDone.wait(lock, [block] { return block->done; });
    }
    m_order.pop_front();
    // After any failure, blocks go back to the pool without reaching the sink.
    if (m_status == Status::Ok) {
        if (block->failed) {
            m_status = Status::DeflateFailed;
        } else if (!m_sink(DeflatedBlock{block->entry, block->first, block->last, block->output.get(),
                                         block->outputSize, block->crc, block->length})) {
            m_status = Status::SinkFailed;
        }
    }
    m_free.push_back(block);
    return true;
}

ParallelDeflater::Status ParallelDeflater::AddEntry(std::uint64_t entry, const Reader& read) {
    if (m_status != Status::Ok) return m_status;
    // Cleared so that the entry's first block gets no dictionary from the previous entry.
    m_history.clear();
    // A full block is queued only once the next read shows whether it is the last one.
    Block* current = Acquire();
    Block* next = nullptr;
    bool first = true;
    // An empty entry reads 0 bytes; since 0 < m_blockSize, it becomes one block that is both first
    // and last, whose Z_FINISH writes an empty stream.
    bool ok = m_status == Status::Ok && read(current->Data(), m_blockSize, current->length);
    while (ok) {
        current->entry = entry;
        current->first = first;
        current->last = current->length < m_blockSize;
        if (!current->last) {
            next = Acquire();
            ok = m_status == Status::Ok && read(next->Data(), m_blockSize, next->length);
            if (!ok) break;
            // An entry of exactly one block size reads 0 bytes here: the full block is last, and
            // the empty next block is returned to the pool below.
            current->last = next->length == 0;
        }
        Submit(current);
        current = nullptr;
        if (m_status != Status::Ok || next == nullptr || next->length == 0) break;
        current = next;
        next = nullptr;
        first = false;
    }
    // Blocks read but not queued go back to the pool.
    for (Block* held : {current, next})
        if (held != nullptr) m_free.push_back(held);
    if (!ok && m_status == Status::Ok) m_status = Status::ReadFailed;
    // After a failure nothing more is compressed.
    if (m_status != Status::Ok) Stop();
    return m_status;
}

// Does not stop the workers on success, so further AddEntry calls can follow.
ParallelDeflater::Status ParallelDeflater::Finish() {
    while (m_status == Status::Ok && DeliverOldest()) {
    }
    if (m_status != Status::Ok) Stop();
    return m_status;
}

void ParallelDeflater::Work() {
    z_stream stream{};
    // Raw deflate (negative window bits: no zlib header). If this fails, every block this worker
    // takes fails instead of never finishing.
    const bool ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) ==
                       Z_OK;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // m_idle tells Submit whether a waiting worker can take the new block.
        ++m_idle;
        m_workReady.wait(lock, [this] { return m_stop || !m_todo.empty(); });
        --m_idle;
        if (m_stop) break;
        Block* block = m_todo.front();
        m_todo.pop_front();
        // Compression runs without the lock; only this worker touches the block until done is set.
        lock.unlock();

        bool ok = ready && deflateReset(&stream) == Z_OK;
        if (ok && block->dictionary > 0)
            ok = deflateSetDictionary(&stream, block->Data() - block->dictionary,
                                      static_cast<uInt>(block->dictionary)) == Z_OK;
        if (ok && !block->output) {
            block->outputCapacity = compressBound(static_cast<uLong>(m_blockSize)) + kBlockOverhead;
            block->output.reset(new unsigned char[block->outputCapacity]);
        }
        // A sync flush ends the block on a byte boundary, so the next block's output can be
        // appended directly.
        const int flush = block->last ? Z_FINISH : Z_SYNC_FLUSH;
        stream.next_in = block->Data();
        stream.avail_in = static_cast<uInt>(block->length);
        block->outputSize = 0;
        while (ok) {
            if (block->outputSize == block->outputCapacity) {
                // Beyond the bound (never seen): more room, keeping what is there.
                std::unique_ptr<unsigned char[]> larger(new unsigned char[2 * block->outputCapacity]);
                std::memcpy(larger.get(), block->output.get(), block->outputSize);
                block->output = std::move(larger);
                block->outputCapacity *= 2;
            }
            stream.next_out = block->output.get() + block->outputSize;
            stream.avail_out = static_cast<uInt>(block->outputCapacity - block->outputSize);
            const int rc = deflate(&stream, flush);
            // Derived from the room left. For example, capacity 1000 with 400 bytes unused gives
            // outputSize 600.
            block->outputSize = block->outputCapacity - stream.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                ok = false;
                break;
            }
            // A sync flush is complete once deflate leaves output room unused.
            if (flush == Z_SYNC_FLUSH && stream.avail_in == 0 && stream.avail_out > 0) break;
        }
        // The CRC covers only this block's data; the caller combines the CRCs in order.
        if (ok) block->crc = crc32(crc32(0L, Z_NULL, 0), block->Data(), static_cast<uInt>(block->length));

        lock.lock();
        block->failed = !ok;
        block->done = true;
        // Only the main thread waits on m_blockDone, in DeliverOldest.
        m_blockDone.notify_one();
    }
    lock.unlock();
    // deflateEnd is called only for a stream that deflateInit2 set up.
    if (ready) deflateEnd(&stream);
}

}  // namespace zip
}  // namespace ostrel
