// The file read ahead on a thread for an edit in place: the bytes in order whatever the sizes
// asked, two chunks held at a time, a stop part-way and a new start.
#include <gtest/gtest.h>

#include "files.h"
#include "pulldown/read_ahead.h"

namespace {

using pulldown::ReadAhead;
using support::Bytes;

Bytes pattern(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return b;
}

TEST(ReadAhead, GivesTheFileInOrderAtAnySize) {
    support::TempFolder folder("read-ahead");
    for (size_t size : {size_t{0}, size_t{1}, size_t{ReadAhead::chunk_bytes}, size_t{2 * ReadAhead::chunk_bytes},
                        size_t{9 * ReadAhead::chunk_bytes + 4321}}) {
        SCOPED_TRACE(size);
        const std::string path = folder.path() + "/f";
        const Bytes bytes = pattern(size);
        support::write_file(path, bytes);
        platform::File f = platform::File::open_read_shared(path.c_str());
        ReadAhead r;
        ASSERT_TRUE(r.start(f, 0));
        Bytes got;
        unsigned char buffer[70001];
        for (uint32_t ask = 1;; ask = ask * 7 % 70001 + 1) {
            uint32_t n = 0;
            ASSERT_TRUE(r.read(buffer, ask, n));
            got.insert(got.end(), buffer, buffer + n);
            if (n < ask) break;
        }
        EXPECT_TRUE(got == bytes);
        // Chunks taken two at a time (a look-ahead holds the next), then a stop part-way and a start
        // from an offset.
        ASSERT_TRUE(r.start(f, 0));
        got.clear();
        ReadAhead::Chunk* held = r.take();
        for (;;) {
            got.insert(got.end(), held->bytes.get(), held->bytes.get() + held->size);
            if (held->last()) break;
            ReadAhead::Chunk* next = r.take();
            r.give_back();
            held = next;
        }
        EXPECT_FALSE(held->failed);
        EXPECT_TRUE(got == bytes);
        ASSERT_TRUE(r.start(f, 0));
        r.take();
        r.stop();
        ASSERT_TRUE(r.start(f, size / 2));
        uint32_t n = 0;
        Bytes rest(size - size / 2 + 1);
        ASSERT_TRUE(r.read(rest.data(), static_cast<uint32_t>(rest.size()), n));
        EXPECT_EQ(n, size - size / 2);
        EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + n, bytes.begin() + static_cast<long>(size / 2)));
    }
}

}  // namespace
