/*
 * Exercises the key-value store that keeps its settings in one JSON file. Most tests set values
 * through one store and check them through the same object, through a second one opened on the
 * same path, or in the file's text. Between them they cover absent keys, conversions between
 * types, damaged files, replacement on write, and reads from other threads during writes. Each
 * test has its own temporary folder, so no state passes between them.
 */
#include "Platform/Defaults/Defaults.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TestSupport.h"

using TestSupport::TempDir;

TEST(Defaults, StoredFalseIsAValueAndAbsentIsNot) {
    TempDir dir;
    Defaults store(dir / "defaults.json");
    EXPECT_FALSE(store.holds("quenbyFlag"));
    // A stored false and a missing key are told apart by holds(), not by the value.
    store.setBoolean("quenbyFlag", false);
    EXPECT_TRUE(store.holds("quenbyFlag"));
    EXPECT_FALSE(store.boolean("quenbyFlag"));
    store.remove("quenbyFlag");
    EXPECT_FALSE(store.holds("quenbyFlag"));
}

TEST(Defaults, TypedValuesSurviveAReload) {
    TempDir dir;
    {
        // This store is gone before the next one opens the file, so the values below can only come
        // from disk.
        Defaults store(dir / "defaults.json");
        store.setBoolean("b", true);
        store.setInteger("i", -42);
        store.setNumber("d", 2.5);
        store.setString("s", "héllo");
        // The empty string in the middle must keep its place and not be dropped.
        store.setStringArray("a", {"x", "", "z"});
        // JSON has no type for bytes, and 254 and 255 never occur in UTF-8, so these show that the
        // stored form brings back any byte.
        store.setData("bytes", {0, 1, 254, 255, 7});
    }
    Defaults store(dir / "defaults.json");
    EXPECT_TRUE(store.boolean("b"));
    EXPECT_EQ(store.integer("i"), -42);
    EXPECT_DOUBLE_EQ(store.number("d"), 2.5);
    EXPECT_EQ(store.string("s"), "héllo");
    EXPECT_EQ(store.stringArray("a"), (std::vector<std::string>{"x", "", "z"}));
    EXPECT_EQ(store.data("bytes"), (std::vector<uint8_t>{0, 1, 254, 255, 7}));
    struct stat info {};
    ASSERT_EQ(stat((dir / "defaults.json").c_str(), &info), 0);
    // Settings are readable and writable for their owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Defaults, ConversionsBetweenTypes) {
    TempDir dir;
    Defaults store(dir / "defaults.json");
    // Text converts where it can: "20" reads as 20 and, not being zero, as true, and "YES" is true
    // as well. "abc" gives 0 and false.
    store.setString("text", "20");
    store.setString("yes", "YES");
    store.setString("word", "abc");
    store.setNumber("real", 3.9);
    EXPECT_EQ(store.integer("text"), 20);
    EXPECT_DOUBLE_EQ(store.number("text"), 20);
    EXPECT_TRUE(store.boolean("text"));
    EXPECT_TRUE(store.boolean("yes"));
    EXPECT_FALSE(store.boolean("word"));
    EXPECT_EQ(store.integer("word"), 0);
    // The fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(store.integer("real"), 3);
    EXPECT_EQ(store.integer("missing"), 0);
    // Lists and bytes are not made out of text. The result is no value, not an empty one.
    EXPECT_FALSE(store.stringArray("text").has_value());
    EXPECT_FALSE(store.data("text").has_value());
}

TEST(Defaults, CorruptFileReadsAsEmptyAndIsKeptAside) {
    TempDir dir;
    TestSupport::writeText(dir / "defaults.json", "{ \"half\": ");
    // Set up before the store opens the file, so that the one expected line is caught.
    TestSupport::LogCapture log;
    Defaults store(dir / "defaults.json");
    EXPECT_FALSE(store.holds("half"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("defaults: ", 0), 0u);
    EXPECT_NE(log.lines()[0].find("not valid JSON"), std::string::npos);
    store.setInteger("fresh", 1);
    // The damaged text survives byte for byte beside the new file, even after the store has
    // written again.
    EXPECT_EQ(TestSupport::readText(dir / "defaults.json.bad"), "{ \"half\": ");
    Defaults reread(dir / "defaults.json");
    EXPECT_EQ(reread.integer("fresh"), 1);
    // A valid JSON value that is not an object counts as corrupt too.
    TestSupport::writeText(dir / "other.json", "[1,2]");
    Defaults array(dir / "other.json");
    EXPECT_FALSE(array.holds("0"));
}

TEST(Defaults, WritesAreAtomicReplacements) {
    TempDir dir;
    Defaults store(dir / "defaults.json");
    store.setString("k", "v");
    // Nothing but the store itself is left in the folder: temporary files were renamed over it.
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_NE(TestSupport::readText(dir / "defaults.json").find("\"k\": \"v\""), std::string::npos);
}

TEST(Defaults, ConcurrentReadersSeeWholeValues) {
    TempDir dir;
    Defaults store(dir / "defaults.json");
    store.setString("shared", "a");
    std::atomic<bool> stop{false};
    std::atomic<bool> torn{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                auto value = store.string("shared");
                // The two values differ in both length and letter, so any mixture of them shows. A
                // missing value counts as torn too, which is why the key is set before the readers
                // start.
                if (!value || (*value != "a" && *value != "bbbbbbbb")) torn = true;
            }
        });
    }
    // Starts with the long value at 0 and ends with "a" at 99, so each write changes the value.
    for (int i = 0; i < 100; ++i) store.setString("shared", i % 2 ? "a" : "bbbbbbbb");
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(torn.load());
}
