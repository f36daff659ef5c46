/*
 * Filters a picture's rows and compresses them in segments on several threads, then joins the
 * results into one zlib stream. DeflateRows starts the workers; each owns a Deflater, takes the
 * next segment number and has Run fetch, filter and compress its rows. The calling thread takes
 * the finished segments in order and writes the header, the compressed pieces and the checksum.
 * The counters, the stop flag and the finished segments are shared under one mutex, with one
 * condition variable for both sides. Within a Deflater rows must be fetched in ascending order,
 * since the filters look at the row fetched before.
 */
#include "image/png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ko::host {
namespace {

// The farthest back a deflate match can reach, so a longer dictionary would be of no use.
constexpr size_t kWindow = 32768;
constexpr size_t kSegmentBytes = size_t{1} << 20;  // filtered bytes a segment aims at

// Picks whichever of left, above and upper left lies nearest to a + b - c, with ties going to a,
// then b, as a PNG decoder does. With a = 10, b = 20 and c = 15 the estimate is 15, the distances
// are 5, 5 and 0, and the result is 15.
inline uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The sum of the filtered bytes taken as signed, the usual guess at how
// well a row compresses.
uint64_t Cost(const uint8_t* p, size_t n) {
    uint64_t s = 0;
    // A byte of 255 counts as 1 and 128 as 128, so small differences are cheap whichever way they
    // go.
    for (size_t i = 0; i < n; ++i) s += p[i] < 128 ? p[i] : 256u - p[i];
    return s;
}

// One segment's work and result.
struct Segment {
    std::vector<uint8_t> out;
    // 1 is the Adler-32 of no data.
    uLong adler = 1;
    size_t length = 0;  // filtered bytes
    std::string fault;
    // Set under the mutex once the result is in place, for a failed segment too; the writer waits
    // for it.
    bool ready = false;
};

// Holds one thread's row buffers and compressor, reused from segment to segment. Nothing in it is
// locked, so two threads must not share one.
class Deflater {
  public:
    explicit Deflater(const DeflateJob& job) : job_(job) {
        const size_t line = job.rowBytes + 1;
        raw_[0].resize(job.rowBytes);
        raw_[1].resize(job.rowBytes);
        filtered_.resize(line);
        for (auto& t : trial_) t.resize(job.rowBytes);
    }
    ~Deflater() {
        if (open_) deflateEnd(&z_);
    }

    // Filters row y into filtered_ (type byte first), with raw_[cur_] its raw
    // row and raw_[cur_ ^ 1] the one above, fetched by the caller.
    void FilterInto(int32_t y) {
        const uint8_t* row = raw_[cur_].data();
        // Row 0 has no row above, but the other buffer may still hold a row of an earlier segment,
        // so it is not looked at.
        const uint8_t* above = y > 0 ? raw_[cur_ ^ 1].data() : nullptr;
        const size_t n = job_.rowBytes, bpp = job_.bytesPerPixel;
        if (job_.filter != kFilterAdaptive) {
            filtered_[0] = static_cast<uint8_t>(job_.filter);
            FilterRow(job_.filter, row, above, n, bpp, filtered_.data() + 1);
            return;
        }
        int best = 0;
        uint64_t bestCost = UINT64_MAX;
        for (int t = 0; t < 5; ++t) {
            FilterRow(t, row, above, n, bpp, trial_[t].data());
            const uint64_t c = Cost(trial_[t].data(), n);
            // On a tie the lower filter number stays, so a row gets the same filter whenever it is
            // filtered again. The dictionary in Run relies on that.
            if (c < bestCost) {
                bestCost = c;
                best = t;
            }
        }
        filtered_[0] = static_cast<uint8_t>(best);
        std::memcpy(filtered_.data() + 1, trial_[best].data(), n);
    }

    // Fetches row y as the current raw row.
    void Fetch(int32_t y) {
        // Turning the index first keeps the row fetched last as the one above, without a copy.
        cur_ ^= 1;
        job_.row(y, raw_[cur_].data());
    }

    // Compresses rows y0 up to but not including y1 into seg. The outcome depends on the rows
    // alone and not on what this object did before, since the raw rows, the dictionary and the
    // compressor's state are all set up anew.
    void Run(int32_t y0, int32_t y1, bool last, Segment& seg) {
        const size_t line = job_.rowBytes + 1;
        // The dictionary: the filtered rows just before y0, at most 32 KB.
        const int32_t back = static_cast<int32_t>(std::min<size_t>(y0, (kWindow + line - 1) / line));
        std::vector<uint8_t> dict;
        if (back > 0) {
            dict.reserve(static_cast<size_t>(back) * line);
            // The first dictionary row needs its own raw row above for the filters, unless it is
            // row 0.
            if (y0 - back > 0) Fetch(y0 - back - 1);
            for (int32_t y = y0 - back; y < y0; ++y) {
                Fetch(y);
                // The dictionary must equal the bytes a decoder has just produced, which are
                // filtered rows and not raw ones. The loop also leaves row y0 - 1 as the current
                // raw row, ready to be the one above y0.
                FilterInto(y);
                dict.insert(dict.end(), filtered_.begin(), filtered_.end());
            }
        } else if (y0 > 0) {
            Fetch(y0 - 1);
        }
        if (!open_) {
            std::memset(&z_, 0, sizeof z_);
            // The negative window size asks for raw deflate data without a zlib header or
            // checksum, which DeflateRows writes once for the whole stream.
            if (deflateInit2(&z_, job_.level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
                seg.fault = "out of memory";
                return;
            }
            open_ = true;
        } else {
            // Keeps the allocated memory and the level but forgets the previous segment's data.
            deflateReset(&z_);
        }
        // Drops the oldest bytes, 243 of the 33011 in the example above, as matches reach back
        // from the end.
        if (dict.size() > kWindow) dict.erase(dict.begin(), dict.end() - static_cast<ptrdiff_t>(kWindow));
        if (!dict.empty()) deflateSetDictionary(&z_, dict.data(), static_cast<uInt>(dict.size()));
        const size_t bytes = static_cast<size_t>(y1 - y0) * line;
        seg.out.resize(deflateBound(&z_, bytes) + 16);
        z_.next_out = seg.out.data();
        z_.avail_out = static_cast<uInt>(seg.out.size());
        uLong adler = adler32(0, nullptr, 0);
        for (int32_t y = y0; y < y1; ++y) {
            Fetch(y);
            FilterInto(y);
            // Covers this segment's own rows and not the dictionary, whose bytes are already in
            // the sum of the segment before.
            adler = adler32(adler, filtered_.data(), static_cast<uInt>(line));
            z_.next_in = filtered_.data();
            z_.avail_in = static_cast<uInt>(line);
            // Rows inside a segment are not flushed, so matches run on across them. The sync flush
            // ends on a whole byte without marking the stream's end, so the next segment can be
            // appended; only the picture's last row finishes the stream.
            const int flush = y + 1 < y1 ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
            const int rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR || (flush == Z_FINISH && rc != Z_STREAM_END)) {
                seg.fault = "the compressor failed";
                return;
            }
        }
        seg.out.resize(seg.out.size() - z_.avail_out);
        seg.adler = adler;
        seg.length = bytes;
    }

  private:
    // Held by reference, so the job must outlive the object; DeflateRows joins its threads before
    // it returns.
    const DeflateJob& job_;
    z_stream z_{};
    bool open_ = false;
    std::vector<uint8_t> raw_[2];
    int cur_ = 0;
    std::vector<uint8_t> filtered_;
    std::vector<uint8_t> trial_[5];
};

}  // namespace

// Bytes left of the first pixel count as zero, which is why the first bpp bytes are handled apart
// from the rest. Up without a row above, and types without a case, leave the switch and copy the
// row as it is.
void FilterRow(int type, const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* out) {
    const size_t b = std::min(bpp, n);
    switch (type) {
        case kFilterSub:
            for (size_t i = 0; i < b; ++i) out[i] = row[i];
            for (size_t i = b; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
            return;
        case kFilterUp:
            if (!above) break;
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
            return;
        case kFilterAverage:
            if (!above) {
                for (size_t i = 0; i < b; ++i) out[i] = row[i];
                for (size_t i = b; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - (row[i - bpp] >> 1));
                return;
            }
            for (size_t i = 0; i < b; ++i) out[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
            for (size_t i = b; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
            return;
        case kFilterPaeth:
            if (!above) {  // Paeth with a zero row above is Sub
                for (size_t i = 0; i < b; ++i) out[i] = row[i];
                for (size_t i = b; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
                return;
            }
            // With nothing to the left, the Paeth choice is the byte above.
            for (size_t i = 0; i < b; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
            for (size_t i = b; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - Paeth(row[i - bpp], above[i], above[i - bpp]));
            return;
        default:
            break;
    }
    std::memcpy(out, row, n);
}

int32_t DeflateSegmentRows(size_t rowBytes) {
    // Rows of 3000 bytes give 1048576 / 3001 = 349 to a segment; a row longer than the aim gets a
    // segment to itself. The thread count plays no part, so the cuts, and with them the output,
    // stay the same for any number of threads.
    const size_t rows = std::max<size_t>(1, kSegmentBytes / (rowBytes + 1));
    return static_cast<int32_t>(std::min<size_t>(rows, INT32_MAX));
}

std::string DeflateRows(const DeflateJob& job,
                        const std::function<bool(const uint8_t*, size_t, int32_t)>& write) {
    const int32_t segRows = DeflateSegmentRows(job.rowBytes);
    const size_t count = static_cast<size_t>((job.height + segRows - 1) / segRows);
    const int threads = static_cast<int>(std::max<size_t>(1, std::min<size_t>(job.threads, count)));
    // Keeps workers from running far ahead of a slow write: with 4 threads, segment 8 is not begun
    // until segment 0 is written.
    size_t window = static_cast<size_t>(threads) * 2;  // segments held at most

    std::vector<Segment> segs(count);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, written = 0;
    bool stop = false;

    auto worker = [&] {
        // Without memory for its own buffers a worker still takes segments,
        // failing each, so that the writer below never waits for one in vain.
        std::optional<Deflater> d;
        try {
            d.emplace(job);
        } catch (const std::bad_alloc&) {
        }
        for (;;) {
            size_t s;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count || next < written + window; });
                if (stop || next >= count) return;
                s = next++;
            }
            Segment seg;
            // Looked at once a segment. A cancelled segment is still handed over, so that the
            // writer wakes and sees the fault.
            if (job.cancel && job.cancel->load(std::memory_order_relaxed)) {
                seg.fault = "cancelled";
            } else if (!d) {
                seg.fault = "out of memory";
            } else {
                const int32_t y0 = static_cast<int32_t>(s) * segRows;
                const int32_t y1 = std::min(job.height, y0 + segRows);
                try {
                    d->Run(y0, y1, s + 1 == count, seg);
                } catch (const std::bad_alloc&) {
                    seg.fault = "out of memory";
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            seg.ready = true;
            segs[s] = std::move(seg);
            // Workers and the writer wait on the same variable, so waking just one could wake the
            // wrong side.
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    try {
        // If a later thread cannot start, those already running do all the work.
        for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::exception&) {
    }
    if (pool.empty()) {  // no thread to be had: compress everything here first
        // The worker runs here before anything is written, so with a smaller window it would wait
        // forever for written to move.
        window = count;
        worker();
    }

    std::string fault;
    uLong adler = adler32(0, nullptr, 0);
    bool headerDone = false;
    while (written < count) {
        Segment seg;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return segs[written].ready; });
            seg = std::move(segs[written]);
        }
        if (!seg.fault.empty()) {
            fault = seg.fault;
            break;
        }
        // Combining needs the length of the second part and the parts in stream order.
        adler = adler32_combine(adler, seg.adler, static_cast<z_off_t>(seg.length));
        const int32_t rowsDone = std::min<int32_t>(job.height, static_cast<int32_t>(written + 1) * segRows);
        bool ok = true;
        // The header waits for the first good segment, so a fault there leaves nothing written.
        if (!headerDone) {
            uint8_t h[2] = {0x78, 0};
            // The level hint in the header, as zlib writes it.
            const int hint = job.level < 2 ? 0 : job.level < 6 ? 1 : job.level == 6 ? 2 : 3;
            h[1] = static_cast<uint8_t>(hint << 6);
            // Makes the two bytes, read as one big-endian number, a multiple of 31. At level 6 the
            // hint gives 128; 0x7880 leaves 3, so 28 is added and the byte becomes 0x9C.
            h[1] = static_cast<uint8_t>(h[1] + 31 - ((h[0] * 256u + h[1]) % 31));
            ok = write(h, 2, 0);
            headerDone = true;
        }
        if (ok) ok = write(seg.out.data(), seg.out.size(), rowsDone);
        if (ok && written + 1 == count) {
            // The zlib trailer is the checksum of all filtered bytes, highest byte first.
            const uint8_t tail[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                     static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
            ok = write(tail, 4, job.height);
        }
        if (!ok) {
            fault = "write failed";
            break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++written;
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Needed after a fault, when workers may be waiting for a window that will not move again
        // and join would hang. A segment under way is still completed.
        stop = true;
        changed.notify_all();
    }
    for (auto& t : pool) t.join();
    return fault;
}

}  // namespace ko::host
