/*
 * Feeds SLD text to the reader and checks the index it builds, then the lookups that answer from
 * that index. Text goes through parse or parse_one straight into SldIndex::parse; the SldFiles
 * tests at the end load from disk instead. A record's fields are separated by bars: source file,
 * line with optional columns, two fields these tests leave alone, page, value, type, and data
 * running to the end of the line. A page of -1 means the record belongs to no page. Warnings are
 * observed through SldLog, which has to exist before the parse it watches.
 */
#include "debugger/sld.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "common/log.hpp"
#include "debugger/condition_check.hpp"
#include "support/paths.hpp"

namespace debugger {
namespace {

common::Result<SldIndex> parse(std::vector<SldSource> files) { return SldIndex::parse(files); }

// The name a.sld identifies the SLD text itself; the positions that come out name the source file
// from each record's first field.
common::Result<SldIndex> parse_one(std::string_view text) { return parse({{"a.sld", text}}); }

// Without columns the position covers the line alone, which is not equal to the same line with
// columns.
SourcePosition at(std::string file, std::uint32_t line, std::optional<std::pair<std::uint32_t, std::uint32_t>> columns = {}) {
    return {std::move(file), line, columns};
}

// Collects what the SLD reader logs while it lives.
class SldLog {
public:
    // The sink keeps a reference to text_, not a copy, so this object must stay where it is while
    // the sink is attached.
    SldLog() : logger_(common::log::get("debugger::sld")) {
        logger_->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_st>(text_));
    }
    // Removes the last sink, taken to be the one added above, so two of these must end in reverse
    // order of their start. The body runs before text_ is destroyed, so the logger never holds a
    // sink that writes to a dead stream.
    ~SldLog() { logger_->sinks().pop_back(); }
    std::string text() const { return text_.str(); }

private:
    common::log::Logger logger_;
    std::ostringstream text_;
};

TEST(SldParse, ErrorsNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"|h\na|1||0|-1|0", "line 2: expected at least 7 fields, found 6: a|1||0|-1|0"},
        {" |x|y", "line 1: expected at least 7 fields, found 3:  |x|y"},
        {"a|x||0|-1|0|TT|", "line 1: bad source line 'x': invalid digit found in string"},
        {"a|||0|-1|0|T|", "line 1: bad source line '': cannot parse integer from empty string"},
        {"a|12:||0|-1|0|T|", "line 1: bad column '': cannot parse integer from empty string"},
        {"a|12:1:z||0|-1|0|T|", "line 1: bad column 'z': invalid digit found in string"},
        {"a|4294967296||0|-1|0|T|", "line 1: bad source line '4294967296': number too large to fit in target type"},
        {"a|1||0|x|0|T|", "line 1: bad page 'x': invalid digit found in string"},
        {"a|1||0|-1|9223372036854775808|T|", "line 1: bad value '9223372036854775808': number too large to fit in target type"},
        {"a|1||0|-1|-9223372036854775809|T|", "line 1: bad value '-9223372036854775809': number too small to fit in target type"},
        // a K record reports the page first, an L record the value
        {"a|1||0|p|v|K|", "line 1: bad page 'p': invalid digit found in string"},
        {"a|1||0|p|v|L|,x", "line 1: bad value 'v': invalid digit found in string"},
        {"a|1||0|x|0|L|,start", "line 1: bad page 'x': invalid digit found in string"},
        {"a|1||0|-1|0|Z|", "line 1: Z record has no pages.size: "},
        {"a|1||0|-1|0|Z|pages.count:8", "line 1: Z record has no pages.size: pages.count:8"},
        {"a|1||0|-1|0|Z|pages.size:big", "line 1: bad pages.size 'big': invalid digit found in string"},
        {"a|1||0|-1|0|Z|pages.size:8192,other:-1", "line 1: bad other '-1': invalid digit found in string"},
    };
    for (const auto& [text, message] : cases) {
        auto index = parse_one(text);
        ASSERT_FALSE(index) << text;
        EXPECT_EQ(index.error().to_string(), message) << text;
    }
}

TEST(SldParse, PositionRecords) {
    struct Case {
        const char* record;
        PositionKey key;
        SourcePosition position;
    };
    // Page and address keep their low 16 bits: value -1 becomes 0xFFFF, 65536 becomes 0, and page
    // 65541 becomes 5. A single column is both start and end, so 12:5 gives 5 to 5, and a number
    // after the second column is dropped. A plus before the line number and a carriage return
    // after the record do no harm.
    const Case cases[] = {
        {"m.asm|12||0|-1|32768|T|", {std::nullopt, 0x8000}, at("m.asm", 12)},
        {"m.asm|12:5:9||0|3|32768|T|", {3, 0x8000}, at("m.asm", 12, std::pair{5u, 9u})},
        {"m.asm|12:5||0|3|32768|T|", {3, 0x8000}, at("m.asm", 12, std::pair{5u, 5u})},
        {"m.asm|+12:1:2:99||0|3|32768|T|", {3, 0x8000}, at("m.asm", 12, std::pair{1u, 2u})},
        {"m.asm|1||0|-1|-1|T|", {std::nullopt, 0xFFFF}, at("m.asm", 1)},
        {"m.asm|1||0|-1|65536|T|", {std::nullopt, 0}, at("m.asm", 1)},
        {"m.asm|1||0|65541|1|T|", {5, 1}, at("m.asm", 1)},
        {"m.asm|1||0|-1|1|T|\r", {std::nullopt, 1}, at("m.asm", 1)},
    };
    for (const Case& c : cases) {
        auto index = parse_one(c.record);
        ASSERT_TRUE(index) << c.record << ": " << index.error().to_string();
        // Stops the test unless there is exactly one entry, since the next lines dereference
        // begin().
        ASSERT_EQ(index->positions().size(), 1u) << c.record;
        EXPECT_EQ(index->positions().begin()->first, c.key) << c.record;
        EXPECT_EQ(index->positions().begin()->second, c.position) << c.record;
    }
}

TEST(SldParse, PagelessAddressesWithTwoPositionsBecomeAmbiguous) {
    // Four pairs share an address. The first repeats the same position and stays unambiguous; the
    // second differs only by a column and the third by line, so both are ambiguous. The fourth
    // differs too, but has a page and is therefore not listed.
    auto index = parse_one("m.asm|12||0|-1|32768|T|\n"
                           "m.asm|12||0|-1|32768|T|\n"
                           "m.asm|1||0|-1|16384|T|\n"
                           "m.asm|1:3||0|-1|16384|T|\n"
                           "m.asm|12||0|-1|49152|T|\n"
                           "m.asm|40||0|-1|49152|T|\n"
                           "m.asm|12||0|2|57344|T|\n"
                           "m.asm|40||0|2|57344|T|\n");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->ambiguous_addresses(), (std::unordered_set<std::uint16_t>{0x4000, 0xC000}));
    // The later record wins in positions() even at an ambiguous address, so a caller has to
    // consult ambiguous_addresses() as well.
    EXPECT_EQ(index->positions().at({std::nullopt, 0xC000}), at("m.asm", 40));
    EXPECT_EQ(index->positions().at({2, 0xE000}), at("m.asm", 40));
}

TEST(SldParse, Labels) {
    struct Case {
        const char* record;
        // Joined with dots from the module, main and local parts, leaving out empty ones:
        // "mod,,loop" is mod.loop.
        const char* name;  // null when the record is ignored
        LabelValue value;
        std::vector<std::string> flags;
    };
    // After the three name parts only entries starting with a plus are flags, stored without it,
    // so "note" vanishes. The equ flag makes the value a constant that keeps its full range:
    // -70000 is not cut to 16 bits as an address would be. A record with no name is skipped before
    // its page and value are read, which is why x and y raise no error in the last row.
    const Case cases[] = {
        {"m.asm|1||0|-1|32768|L|,start,,+used", "start", {LabelAddress{std::nullopt, 0x8000}}, {"used"}},
        {"m.asm|1||0|-1|100|L|,COUNT,,+equ", "COUNT", {LabelEqu{100}}, {"equ"}},
        {"m.asm|1||0|-1|-70000|L|,NEG,,+equ,+used", "NEG", {LabelEqu{-70000}}, {"equ", "used"}},
        {"m.asm|1||0|2|49152|L|mod,entry,loop", "mod.entry.loop", {LabelAddress{2, 0xC000}}, {}},
        {"m.asm|1||0|2|49152|L|mod,,loop,note,+x", "mod.loop", {LabelAddress{2, 0xC000}}, {"x"}},
        {"m.asm|1||0|-1|0|L|,,,", nullptr, {}, {}},
        {"m.asm|1||0|x|y|L|", nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        auto index = parse_one(c.record);
        ASSERT_TRUE(index) << c.record << ": " << index.error().to_string();
        if (c.name == nullptr) {
            EXPECT_TRUE(index->labels().empty()) << c.record;
            continue;
        }
        const SldLabel* label = index->lookup_name(c.name);
        ASSERT_NE(label, nullptr) << c.record;
        EXPECT_EQ(label->value, c.value) << c.record;
        EXPECT_EQ(label->flags, c.flags) << c.record;
        EXPECT_EQ(label->position, at("m.asm", 1));
    }
    auto index = parse_one("m.asm|1||0|2|49152|L|mod,entry,loop");
    EXPECT_EQ(index->lookup_name("mod.entry.loop")->name_parts, (std::array<std::string, 3>{"mod", "entry", "loop"}));
    // A lookup needs the whole dotted name in its exact case; the local part alone finds nothing.
    EXPECT_EQ(index->lookup_name("loop"), nullptr);
    EXPECT_EQ(index->lookup_name("Mod.entry.loop"), nullptr);
}

TEST(SldParse, RedefinedLabelsWarnOnlyAcrossFilesAtOtherValues) {
    struct Case {
        std::vector<SldSource> files;
        std::uint16_t address;
        bool warns;
    };
    // The later definition wins in every row; only the warning varies. Page and address both count
    // as the value, so 32768 without a page against 32768 in page 3 warns. Within one file a label
    // may move from 0x8000 to 0x9000 silently.
    const Case cases[] = {
        {{{"a.sld", "a|1||0|-1|32768|L|,start"}, {"b.sld", "b|1||0|-1|32768|L|,start"}}, 0x8000, false},
        {{{"a.sld", "a|1||0|-1|32768|L|,start"}, {"b.sld", "b|1||0|-1|36864|L|,start"}}, 0x9000, true},
        {{{"a.sld", "a|1||0|-1|32768|L|,start"}, {"b.sld", "b|1||0|3|32768|L|,start"}}, 0x8000, true},
        {{{"a.sld", "a|1||0|-1|32768|L|,start\na|2||0|-1|36864|L|,start"}}, 0x9000, false},
    };
    for (const Case& c : cases) {
        // A fresh log for each row keeps one row's warning from satisfying the next.
        SldLog log;
        auto index = parse(c.files);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->lookup_name("start")->value.address()->address, c.address);
        const bool warned =
            log.text().find("sld: b.sld defines start at somewhere else than a.sld does; the later definition is used") !=
            std::string::npos;
        EXPECT_EQ(warned, c.warns) << c.files.back().text;
    }
}

TEST(SldParse, MemoryModel) {
    constexpr const char* quarter = "a|1||0|-1|0|Z|pages.size:16384,pages.count:8,slots.count:4,slots.adr:0,16384,32768,49152";
    {
        SldLog log;
        auto index = parse_one(quarter);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->memory_model(), (SldMemoryModel{16384, 8, 4, {0, 0x4000, 0x8000, 0xC000}}));
        EXPECT_EQ(log.text().find("no Z record"), std::string::npos);
    }
    // The same model again in another file is accepted; a different one is not.
    EXPECT_TRUE(parse({{"a.sld", quarter}, {"b.sld", quarter}}));
    auto mismatch = parse({{"a.sld", quarter}, {"b.sld", "\n\nb|1||0|-1|0|Z|pages.size:8192,slots.count:8"}});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().to_string(),
              "b.sld line 3: memory model 8192 byte pages in 8 slots does not match 16384 byte pages in 4 slots from a.sld");
    // A second record in the same file replaces the first silently.
    auto replaced = parse_one("a|1||0|-1|0|Z|pages.size:16384\na|2||0|-1|0|Z|pages.size:8192,x,+,-,65537");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->memory_model(), (SldMemoryModel{8192, 0, 0, {1}}));
}

TEST(SldParse, HeaderOnlyGivesTheDefaultModelAndAWarning) {
    SldLog log;
    // Lines of nothing but spaces, tabs or a carriage return are skipped; they are not records
    // with too few fields.
    auto index = parse_one("|SLD.data.version|1\n\n   \r\n\t\n");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->memory_model(), SldMemoryModel{});
    EXPECT_TRUE(index->positions().empty());
    EXPECT_TRUE(index->labels().empty());
    EXPECT_TRUE(index->annotations().empty());
    EXPECT_NE(log.text().find("SLD has no Z record; assuming 8192 byte pages"), std::string::npos) << log.text();
}

TEST(SldParse, CommentsKeepTheirDataWhole) {
    // The data of a K record is everything after the seventh bar, so a bar inside the comment
    // survives and an empty comment is still an annotation. Types match exactly: t, TT and Q yield
    // neither a position nor an annotation.
    auto index = parse_one("a|3||0|-1|32768|K|a|b\na|4||0|5|32769|K|\na|5||0|-1|0|t|x\na|6||0|-1|0|TT|x\na|7||0|-1|0|Q|");
    ASSERT_TRUE(index);
    ASSERT_EQ(index->annotations().size(), 2u);
    EXPECT_EQ(index->annotations()[0].comment, "a|b");
    EXPECT_EQ(index->annotations()[0].page, std::nullopt);
    EXPECT_EQ(index->annotations()[0].address, 0x8000);
    EXPECT_EQ(index->annotations()[1].comment, "");
    EXPECT_EQ(index->annotations()[1].page, 5);
    EXPECT_TRUE(index->positions().empty());
}

class SldLookup : public ::testing::Test {
protected:
    static SldIndex index(std::string_view text) {
        auto parsed = parse_one(text);
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns one.
        EXPECT_TRUE(parsed) << parsed.error().to_string();
        return std::move(parsed.value());
    }
};

TEST_F(SldLookup, Positions) {
    constexpr auto z16 = "x|1||0|-1|0|Z|pages.size:16384\n";
    struct Case {
        std::string text;
        std::optional<std::uint16_t> page;  // none: lookup_address
        std::optional<SourcePosition> expected;
    };
    const std::string unpaged = "a.asm|10||0|-1|32768|T|\n";
    const std::string two_pages = "a.asm|10||0|3|32768|T|\nb.asm|20||0|4|32768|T|\n";
    const std::string ambiguous = "a.asm|10||0|-1|32768|T|\nb.asm|20||0|-1|32768|T|\n";
    // A record of the asked page comes first, then an unambiguous one without a page. Failing
    // both, a lone paged record answers for another page when pages are 16384 bytes, but not in
    // the default 8192 byte model. Without a page the address must have a single candidate, so
    // pages 3 and 4 together give nothing. The last row shows that only the exact address matches:
    // 0x8001 does not answer for 0x8000.
    const Case cases[] = {
        {unpaged, std::nullopt, at("a.asm", 10)},
        {unpaged, 5, at("a.asm", 10)},
        {two_pages, 3, at("a.asm", 10)},
        {two_pages, 4, at("b.asm", 20)},
        {two_pages, 5, std::nullopt},
        {two_pages, std::nullopt, std::nullopt},
        {z16 + two_pages, 5, std::nullopt},
        {z16 + std::string("a.asm|10||0|3|32768|T|\n"), 5, at("a.asm", 10)},
        {"a.asm|10||0|3|32768|T|\n", std::nullopt, at("a.asm", 10)},
        {"a.asm|10||0|3|32768|T|\n", 5, std::nullopt},
        {ambiguous, std::nullopt, std::nullopt},
        {ambiguous, 5, std::nullopt},
        {ambiguous + "c.asm|30||0|5|32768|T|\n", 5, at("c.asm", 30)},
        {unpaged, std::nullopt, at("a.asm", 10)},
        {"a.asm|10||0|-1|32769|T|\n", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const SldIndex sld = index(c.text);
        const auto found = c.page ? sld.lookup_paged(*c.page, 0x8000) : sld.lookup_address(0x8000);
        EXPECT_EQ(found, c.expected) << c.text << " page " << (c.page ? int(*c.page) : -1);
    }
}

// The page is the one holding the RAM mapped at the address, in the SLD's own
// page size; other pages' records are never taken.
TEST_F(SldLookup, ThroughTheRamMappedThere) {
    constexpr std::uint32_t kBank = 0x4000;
    const std::string banked = "x|1||0|-1|0|Z|pages.size:16384,pages.count:8\n"
                               "a.asm|20||0|0|49152|T|\na.asm|35||0|3|49152|T|\n";
    const std::string next = "a.asm|35||0|6|49152|T|\nb.asm|3||0|-1|49153|T|\n";
    const std::string spectrum48 = "x|1||0|-1|0|Z|pages.size:16384,pages.count:4\na.asm|12||0|3|49152|T|\n";
    struct Case {
        const std::string& text;
        std::optional<std::uint32_t> ram_offset;  // of the address
        std::uint16_t address;
        std::optional<SourcePosition> expected;
    };
    // The page is the RAM offset divided by the page size. Offset 0xC000 is page 3 with 16384 byte
    // pages, but page 6 in the default 8192 byte model, and 0x2000 more is page 7, which has no
    // record. A record without a page answers whatever the offset, as at 0xC001. In the four-page
    // model, RAM offset 0 at 0xC000 belongs to page 3, and offset 3 * kBank there matches nothing.
    const Case cases[] = {
        {banked, 3 * kBank, 0xC000, at("a.asm", 35)},
        {banked, 0, 0xC000, at("a.asm", 20)},
        {banked, 1 * kBank, 0xC000, std::nullopt},
        {banked, std::nullopt, 0xC000, std::nullopt},
        {next, 3 * kBank, 0xC000, at("a.asm", 35)},
        {next, 3 * kBank + 0x2000, 0xC000, std::nullopt},
        {next, 7 * kBank + 1, 0xC001, at("b.asm", 3)},
        {spectrum48, 0, 0xC000, at("a.asm", 12)},
        {spectrum48, 3 * kBank, 0xC000, std::nullopt},
    };
    for (const Case& c : cases) {
        const SldIndex sld = index(c.text);
        EXPECT_EQ(sld.lookup_mapped(c.ram_offset, c.address), c.expected)
            << c.text << " offset " << (c.ram_offset ? std::to_string(*c.ram_offset) : "none");
    }
}

TEST_F(SldLookup, LabelsByPageAndAddress) {
    const auto name_at = [](const SldIndex& sld, std::uint16_t page) {
        const SldLabel* label = SldIndex::find_by_page_address(sld.labels(), page, 0x8000);
        return label != nullptr ? label->name : std::string("-");
    };
    // Two labels without a page at one address leave no single answer, so neither is returned.
    const SldIndex both_unpaged = index("m|1||0|-1|32768|L|,start\nm|2||0|-1|32768|L|,begin\n");
    EXPECT_EQ(name_at(both_unpaged, 0), "-");
    EXPECT_EQ(name_at(both_unpaged, 7), "-");

    // A label in the asked page beats one without a page; for page 7 only the latter remains.
    const SldIndex begin_paged = index("m|1||0|-1|32768|L|,start\nm|2||0|2|32768|L|,begin\n");
    EXPECT_EQ(name_at(begin_paged, 2), "begin");
    EXPECT_EQ(name_at(begin_paged, 7), "start");

    // A constant that happens to equal 0x8000 is no address, so it is found by name but not by
    // page and address.
    const SldIndex constant = index("m|1||0|-1|32768|L|,SIZE,,+equ\n");
    EXPECT_EQ(name_at(constant, 0), "-");
    ASSERT_NE(constant.lookup_name("SIZE"), nullptr);
    EXPECT_EQ(constant.lookup_name("SIZE")->value, (LabelValue{LabelEqu{0x8000}}));
}

TEST(SldFiles, FixturesLoadAndAnswerLookups) {
    const auto dir = test_support::source_dir() / "tests/debugger/fixtures";
    // Both files end up in one index: the lookups below find positions and labels from either.
    const std::vector<std::filesystem::path> paths{dir / "game.sld", dir / "loader.sld"};
    auto loaded = load_sld_files(paths);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    const SldIndex& sld = loaded.value();

    EXPECT_EQ(sld.memory_model(), (SldMemoryModel{8192, 224, 8, {0, 0x2000, 0x4000, 0x6000, 0x8000, 0xA000, 0xC000, 0xE000}}));
    EXPECT_EQ(sld.lookup_address(0x8003), at("game.asm", 8));
    EXPECT_EQ(sld.lookup_address(0x6003), at("loader.asm", 4));
    EXPECT_EQ(sld.lookup_address(0xC000), std::nullopt);  // in pages 40 and 41
    EXPECT_EQ(sld.lookup_paged(40, 0xC000), at("player.asm", 4));
    EXPECT_EQ(sld.lookup_paged(41, 0xC000), at("player.asm", 8));
    EXPECT_EQ(sld.lookup_paged(42, 0xC000), std::nullopt);
    EXPECT_EQ(sld.lookup_paged(0, 0x8005), at("game.asm", 9));

    EXPECT_EQ(sld.labels().size(), 6u);
    EXPECT_EQ(sld.lookup_name("player.draw.loop")->value, (LabelValue{LabelAddress{41, 0xC000}}));
    EXPECT_EQ(sld.lookup_name("SPRITES")->value, (LabelValue{LabelEqu{8}}));
    EXPECT_EQ(sld.lookup_name("boot")->position, at("loader.asm", 2));
    EXPECT_EQ(SldIndex::find_by_page_address(sld.labels(), 40, 0xC000)->name, "player.init");
    EXPECT_EQ(SldIndex::find_by_page_address(sld.labels(), 9, 0x8000)->name, "start");

    // Asserted first because the entries are then read by index, in a fixed order.
    ASSERT_EQ(sld.annotations().size(), 4u);
    const SldAnnotation& assertion = sld.annotations()[0];
    EXPECT_EQ(assertion.position, at("game.asm", 8, std::pair{5u, 22u}));
    // One comment carries both a condition and a message, and each is extracted by its own
    // function.
    EXPECT_EQ(annotation::assert_text(assertion.comment), "a==0x3b");
    EXPECT_EQ(annotation::parse(assertion.comment), "a is loaded");
    const auto watch = parse_register_compare(sld.annotations()[1].comment);
    // The result is nested: it must be present, and then hold a value, before value() may be read.
    ASSERT_TRUE(watch && *watch);
    EXPECT_EQ(watch->value(), (BreakpointSpec{BreakKind::RegisterCompare, 14, 0, 0x7F00}));
    EXPECT_EQ(sld.annotations()[2].page, 40);
    EXPECT_EQ(annotation::parse(sld.annotations()[2].comment), "player ready");
    EXPECT_EQ(sld.annotations()[3].comment, "; jump into the game");
}

TEST(SldFiles, ReadFailuresNameThePath) {
    const auto dir = test_support::scratch_dir("sld_unreadable");
    // The byte 0xFF never occurs in UTF-8. The file is refused while being read, so the error
    // names the path and not a line with too few fields.
    test_support::write_file(dir / "bad.sld", {'a', '|', 0xFF});
    for (const auto& path : {dir / "missing.sld", dir / "bad.sld", dir}) {
        // A good file comes first, so one unreadable path is shown to fail the whole load.
        const std::vector<std::filesystem::path> paths{test_support::source_dir() / "tests/debugger/fixtures/game.sld", path};
        auto loaded = load_sld_files(paths);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), "failed to read SLD file: " + path.string());
        EXPECT_NE(loaded.error().cause(), nullptr);
    }
}

}  // namespace
}  // namespace debugger
