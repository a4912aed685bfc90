/*
 * Checks how the write-back worker merges flush requests, finishes on destruction, reports
 * failures and keeps an emulated card busy. Gate takes the place of the real sync: a test closes
 * it, waits until the worker's thread is inside sync, acts while that call is blocked, then opens
 * it and waits for the flush. GatedImage puts the same worker under a RawImageFile and an SdCard,
 * so the busy state can be read from the bytes the card sends.
 */
#include "sdcard/writeback.hpp"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "sdcard/protocol.hpp"
#include "sdcard/store.hpp"
#include "support/paths.hpp"

namespace {

using sdcard::WritebackWorker;

// A sync function that counts its calls and, while closed, blocks until the
// test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int calls = 0;
    // The tests set this without the lock, so only do so before the worker starts or after
    // wait_flushed, when no sync is running.
    std::error_code result;

    std::error_code sync() {
        std::unique_lock lock(mutex);
        ++calls;
        // Announces the call before blocking, so wait_for_calls can return while the gate is still
        // closed.
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        return result;
    }
    void set_open(bool value) {
        std::lock_guard lock(mutex);
        open = value;
        changed.notify_all();
    }
    void wait_for_calls(int n) {
        std::unique_lock lock(mutex);
        // The time limit turns a sync that never comes into a test failure instead of a hang.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return calls >= n; }));
    }
    int call_count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

std::unique_ptr<WritebackWorker> start(const std::shared_ptr<Gate>& gate) {
    // The lambda holds its own reference, so the gate lives as long as the worker can call it.
    auto worker = WritebackWorker::start([gate] { return gate->sync(); });
    EXPECT_TRUE(worker.ok());
    return std::move(*worker);
}

TEST(WritebackWorker, RequestsDuringASyncAreCoveredByOneMoreSync) {
    auto gate = std::make_shared<Gate>();
    gate->set_open(false);
    auto worker = start(gate);
    worker->request_flush();
    // The first sync must have begun before more requests are made; otherwise one sync could cover
    // all four and the count below would be 1.
    gate->wait_for_calls(1);
    worker->request_flush();
    worker->request_flush();
    worker->request_flush();
    EXPECT_TRUE(worker->flush_pending());
    gate->set_open(true);
    worker->wait_flushed();
    EXPECT_FALSE(worker->flush_pending());
    EXPECT_EQ(gate->call_count(), 2);
    const sdcard::WritebackState state = worker->state();
    // These numbers count requests, not syncs: four requests were completed by two syncs.
    EXPECT_EQ(state.requested, 4u);
    EXPECT_EQ(state.completed, 4u);
    EXPECT_FALSE(state.sync_failed);
}

TEST(WritebackWorker, DropSyncsOnlyWhatIsPending) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "pending" : "idle");
        auto gate = std::make_shared<Gate>();
        {
            // The worker is destroyed at the end of this block, which must finish a pending flush
            // before the calls are counted.
            auto worker = start(gate);
            if (pending) worker->request_flush();
        }
        EXPECT_EQ(gate->call_count(), pending ? 1 : 0);
    }
}

TEST(WritebackWorker, FailedSyncEndsTheFlushAndStaysReported) {
    sdcard_test::LogCapture log;
    auto gate = std::make_shared<Gate>();
    gate->result = std::make_error_code(std::errc::no_space_on_device);
    {
        auto worker = start(gate);
        EXPECT_FALSE(worker->sync_failed());
        worker->request_flush();
        worker->wait_flushed();
        EXPECT_FALSE(worker->flush_pending());
        EXPECT_TRUE(worker->sync_failed());
        // The next sync succeeds, which shows that a later success does not clear the failure. It
        // also adds no second error line.
        gate->result = {};
        worker->request_flush();
        worker->wait_flushed();
        EXPECT_TRUE(worker->sync_failed()) << "the failure is sticky";
    }
    EXPECT_EQ(gate->call_count(), 2);
    const auto lines = log.matching("sync_data failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_EQ(lines[0].target, "sdcard::writeback");
    EXPECT_EQ(lines[0].text, "[sdcard] sync_data failed: No space left on device");
}

// A writable raw image whose worker syncs through the gate.
struct GatedImage {
    explicit GatedImage(std::string_view name) {
        const auto dir = test_support::scratch_dir(name);
        path = dir / "card.img";
        test_support::write_file(path, std::vector<std::uint8_t>(4 * 512, 0xAA));
        auto file = sdcard::ImageFile::open(path, sdcard::ImageFile::Mode::read_write);
        EXPECT_TRUE(file.ok());
        auto shared = std::make_shared<const sdcard::ImageFile>(std::move(*file));
        auto owned = std::make_unique<sdcard::RawImageFile>(shared, 4, false, start(gate));
        // A plain pointer kept for the tests. The card takes ownership on the next line, so it is
        // valid only until card is reset.
        store = owned.get();
        card = std::make_unique<sdcard::SdCard>(std::move(owned), false, path);
    }
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::filesystem::path path;
    sdcard::RawImageFile* store = nullptr;
    std::unique_ptr<sdcard::SdCard> card;
};

std::vector<std::uint8_t> clock_bytes(sdcard::SdCard& card, const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t byte : in) {
        // The output is sampled before the byte goes in, so out[i] is what the card presented
        // before it saw in[i].
        out.push_back(card.output_byte());
        card.sd_spi_transfer(byte);
    }
    return out;
}

TEST(WritebackWorker, CardShowsBusyUntilTheImageIsSynced) {
    GatedImage image("writeback-busy");
    image.gate->set_open(false);
    // 0x59 is 0x40 + 25, the multiple block write, with sector 2 as its argument. 0xFC starts the
    // data block, and after the 512 data bytes come two CRC bytes and later 0xFD, which ends the
    // run.
    std::vector<std::uint8_t> script{0x59, 0, 0, 0, 2, 1, 0xFF, 0xFF, 0xFF, 0xFC};
    script.insert(script.end(), 512, 0x5A);
    script.insert(script.end(), {0, 0, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF});
    const auto out = clock_bytes(*image.card, script);
    EXPECT_EQ(out.back(), 0x00);
    // Once the sync is known to be blocked in the gate, the zeros read next show that the card
    // stays busy during the sync.
    image.gate->wait_for_calls(1);
    EXPECT_EQ(clock_bytes(*image.card, {0xFF, 0xFF, 0xFF}), (std::vector<std::uint8_t>{0, 0, 0}));
    image.gate->set_open(true);
    image.store->wait_flushed();
    EXPECT_EQ(clock_bytes(*image.card, {0xFF, 0xFF}), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    // Destroys the card with its store and worker before the file is read. Nothing is pending by
    // then, so the gate still counts one call.
    image.card.reset();
    const auto bytes = test_support::read_file(image.path);
    ASSERT_EQ(bytes.size(), 4u * 512);
    EXPECT_EQ(bytes[2 * 512], 0x5A);
    // The last byte of sector 1 keeps its fill value, so the write began exactly at sector 2.
    EXPECT_EQ(bytes[2 * 512 - 1], 0xAA);
    EXPECT_EQ(image.gate->call_count(), 1);
}

}  // namespace
