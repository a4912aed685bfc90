/*
 * Turns the annotated comments of the machine's SLD index into armed breakpoints. A collector
 * sorts each comment into a watch or into the group of its instruction, so that an assertion and
 * the debug actions at one place share a single breakpoint. Arming first takes away the ids of the
 * previous call, then adds one breakpoint for each group that has something to do and for each
 * watch. Condition, text, assertion and actions go into the session under the id the machine gave,
 * where the session's hit lookup finds them.
 */
#include "frontend/run/sld_annotations.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "debugger/condition_check.hpp"
#include "debugger/sld.hpp"
#include "debugger/text.hpp"
#include "frontend/session/client_breakpoints.hpp"

namespace frontend::run {
namespace {

using debugger::BreakKind;
using debugger::BreakpointSpec;
using machines::MachineKind;
using session::AddressKind;
using session::ArmedAnnotations;
using session::AssertionRecord;
using session::CompiledCondition;
using session::DebugAction;
using session::DebugSession;

// Exclusive bound: 0x200000 / 8192 is 256, so an offset below it gives a page from 0 to 255, which
// fits the 8-bit page number.
constexpr std::uint64_t kPhysicalLimit = 0x200000;  // the Next's 256 pages of 8 KB
constexpr std::uint32_t kPageBytes = 8192;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::run");
    return instance;
}

// Whether the 8 KB page always sits at the address, on a machine that checks
// breakpoints by CPU address alone: there the page adds nothing. Every page
// on the 16K and 48K (no paging); bank 5 (pages 10, 11) at 0x4000-0x7FFF and
// bank 2 (pages 4, 5) at 0x8000-0xBFFF in the normal paging of the 128K, +2A
// and +3.
bool always_mapped(MachineKind kind, std::uint8_t page, std::uint16_t address) {
    constexpr int kNone = -1;
    // Indexed by address >> 13: 0x6000 falls in slot 3, hence page 11. kNone is -1, which no 8-bit
    // page equals, so slots 0, 1, 6 and 7 never count as fixed.
    constexpr std::array<int, 8> kFixedPages{kNone, kNone, 10, 11, 4, 5, kNone, kNone};  // by 8 KB slot
    switch (kind) {
        case MachineKind::Spectrum16K:
        case MachineKind::Spectrum48K: return true;
        case MachineKind::Spectrum128K:
        case MachineKind::SpectrumPlus2A:
        case MachineKind::SpectrumPlus3: return kFixedPages[address >> 13] == page;
        case MachineKind::SpectrumNext: break;
    }
    return false;
}

// Identifies one instruction for grouping: two annotations share a breakpoint only when all three
// fields match. An unpaged key keeps page at 0, so that equal addresses compare equal.
struct GroupKey {
    bool paged = false;
    std::uint8_t page = 0;  // 8 KB page, when paged
    std::uint16_t address = 0;

    bool operator==(const GroupKey&) const = default;

    // Page-qualified entries carry the offset within the page.
    BreakpointSpec breakpoint() const {
        if (!paged) return {BreakKind::Execute, 0, address, 0};
        // The mask keeps the low 13 bits: address 0xC123 in page 6 becomes offset 0x0123 of that
        // page. The key itself keeps the full CPU address for the session's record.
        return {BreakKind::ExecutePaged, page, static_cast<std::uint16_t>(address & 0x1FFF), 0};
    }
};

struct Assertion {
    AssertionRecord record;
    CompiledCondition negated;  // stops exactly when the assertion fails
};

// The annotations of one instruction.
struct AnnotationGroup {
    GroupKey key;
    std::optional<Assertion> assertion;
    std::vector<DebugAction> actions;

    // The location its describing text leads with.
    const std::string& location() const {
        // Needs an assertion or at least one action, since front() on an empty vector is
        // undefined. The arming loop passes over groups with neither before it asks.
        return assertion ? assertion->record.location : actions.front().location;
    }
};

struct WatchAnnotation {
    std::string location;
    std::string operand;
    BreakpointSpec compare;
};

// Builds the text for the breakpoint list, under the same precondition as location(). An assertion
// leads: with two debug actions beside it the text ends in "(+2 debug)" and leaves its message
// out. Three actions alone show the first location and "(+2)".
std::string describe(const AnnotationGroup& group) {
    if (!group.assertion) {
        const DebugAction& first = group.actions.front();
        if (group.actions.size() > 1) return fmt::format("debug {} (+{})", first.location, group.actions.size() - 1);
        if (const auto* call = std::get_if<DebugAction::Call>(&first.action)) {
            return fmt::format("debug {} — {}()", first.location, call->function);
        }
        // The collector stores only Call and Text actions, so what is not a Call here holds a Text
        // and std::get cannot throw.
        return fmt::format("debug {} — \"{}\"", first.location, std::get<DebugAction::Text>(first.action).message);
    }
    const AssertionRecord& record = group.assertion->record;
    if (!group.actions.empty()) return fmt::format("assert {} (+{} debug)", record.location, group.actions.size());
    if (record.message) return fmt::format("assert {} — {}", record.location, *record.message);
    return fmt::format("assert {} ({})", record.location, record.condition_text);
}

// Gathers the annotations without touching the machine or the session. It keeps references to the
// memory model and the page windows, so both must outlive it. Groups stay in the order of their
// first annotation, and are armed in that order.
class Collector {
public:
    // `fixed_pages`: the machine's kind, when it checks breakpoints by CPU
    // address alone.
    Collector(const debugger::SldMemoryModel& model, const debugger::PageWindows& windows,
              std::optional<MachineKind> fixed_pages)
        : model_(model), windows_(windows), fixed_pages_(fixed_pages) {}

    // Files one annotation or counts why it was not filed. A comment that is no annotation is only
    // counted, while a bad annotation is warned about and counted as failed; neither ends the walk
    // over the rest.
    void add(const debugger::SldAnnotation& annotation) {
        if (!debugger::annotation::is_annotation(annotation.comment)) {
            ++not_annotations_;
            return;
        }
        const std::string location = annotation.position.to_string();
        // The readers skip the comment marker themselves; `body` is for the
        // operands cut out here.
        const std::string_view comment = debugger::text::trim(annotation.comment);
        const std::string_view body = debugger::annotation::body(comment);
        const std::optional<std::string> message = debugger::annotation::parse(comment);

        // Two layers: an empty optional means the comment is no watch and goes on to the other
        // keywords, while a filled one holds either the register compare or the reason it is
        // malformed.
        if (auto watch = debugger::parse_register_compare(comment)) {
            if (!*watch) return skip(fmt::format("sld: {}: watch {}", location, watch->error().to_string()));
            constexpr std::size_t keyword = std::string_view("!watch").size();
            // Cutting off the six characters of "!watch" leaves the operand for the listing:
            // "!watch A == 5" gives "A == 5".
            watches_.push_back({location, std::string(debugger::text::trim(body.substr(keyword))), watch->value()});
            return;
        }

        // Watches were taken above.
        const std::string_view word = debugger::condition::check::scan(comment);
        if (word != "!assert" && word != "!debug") {
            return skip(fmt::format("sld: {}: unknown annotation '{}'; this build acts on !assert, !debug, !watch",
                                    location, word));
        }
        const std::optional<GroupKey> key = resolve(annotation);
        if (!key) {
            // resolve() gives nothing for two reasons, and asking the model again tells them apart
            // for the warning. The page can be dereferenced because an annotation without one
            // always resolves.
            if (!model_.ram_offset(*annotation.page, annotation.address)) {
                return skip(fmt::format("sld: {}: page {} at {:04X} is no RAM in the SLD's memory model", location,
                                        *annotation.page, annotation.address));
            }
            return skip(fmt::format("sld: {}: page {} lies beyond the Next's 256 8K pages", location, *annotation.page));
        }
        // The group comes into being before the operand is checked, so an annotation rejected
        // below can leave an empty group behind; arming skips those.
        AnnotationGroup& group = group_for(*key);

        if (word == "!debug") {
            const std::string_view operand = debugger::text::trim(body.substr(word.size()));
            // A parsed message wins and is printed; without one, the rest of the comment is taken
            // as the name of the function to call.
            if (message) {
                group.actions.push_back({location, DebugAction::Text{*message}});
            } else if (!operand.empty()) {
                group.actions.push_back({location, DebugAction::Call{std::string(operand)}});
            } else {
                skip(fmt::format("sld: {}: debug has no operand", location));
            }
            return;
        }

        const std::optional<std::string> condition = debugger::annotation::assert_text(comment);
        if (!condition) return skip(fmt::format("sld: {}: assert has no condition", location));
        // One expression, negated as a tree: the text is never pasted into a larger one.
        auto parsed = debugger::Condition::parse(*condition);
        if (!parsed) {
            return skip(fmt::format("sld: {}: assert does not parse: {}", location, parsed.error().to_string()));
        }
        if (group.assertion) {
            return skip(fmt::format("sld: {}: a second assert on the same instruction as {}; only the first is checked",
                                    location, group.assertion->record.location));
        }
        // A breakpoint stops on a nonzero condition, so the assertion is stored negated: for "A ==
        // 5" the hit counts when A holds anything else. The record keeps the condition as written,
        // for reports. The negated text is taken before the tree is moved away.
        debugger::Condition negated = parsed->negation();
        std::string negated_text = negated.text();
        group.assertion = Assertion{{location, *condition, message}, {std::move(negated_text), std::move(negated)}};
    }

    std::vector<AnnotationGroup>& groups() { return groups_; }
    std::vector<WatchAnnotation>& watches() { return watches_; }
    std::uint64_t failed() const { return failed_; }
    std::uint64_t not_annotations() const { return not_annotations_; }

private:
    void skip(const std::string& warning) {
        logger()->warn("{}", warning);
        ++failed_;
    }

    // None when the SLD's page is no RAM or lies beyond the Next's memory. A
    // page that the machine always holds at the address qualifies nothing.
    std::optional<GroupKey> resolve(const debugger::SldAnnotation& annotation) const {
        std::optional<std::uint8_t> page;
        if (!annotation.page) {
            // An annotation that names no page may still get one from the session's page windows;
            // if they have none for the address, the key is a plain address.
            page = windows_.page_at(annotation.address);
        } else {
            const std::optional<std::uint64_t> physical = model_.ram_offset(*annotation.page, annotation.address);
            if (!physical || *physical >= kPhysicalLimit) return std::nullopt;
            // Offset 0x14000 gives page 10. The limit check above keeps the quotient at 255 or
            // less, so the cast loses nothing.
            page = static_cast<std::uint8_t>(*physical / kPageBytes);
        }
        // Dropping a redundant page also lets the annotation share a group with those that name
        // the same address without a page.
        if (!page || (fixed_pages_ && always_mapped(*fixed_pages_, *page, annotation.address))) {
            return GroupKey{false, 0, annotation.address};
        }
        return GroupKey{true, *page, annotation.address};
    }

    // Finds the group of the key or appends an empty one. The reference points into groups_, and a
    // later append may move the elements, so it must not be kept beyond the current annotation.
    AnnotationGroup& group_for(const GroupKey& key) {
        for (AnnotationGroup& group : groups_) {
            if (group.key == key) return group;
        }
        return groups_.emplace_back(AnnotationGroup{key, std::nullopt, {}});
    }

    const debugger::SldMemoryModel& model_;
    const debugger::PageWindows& windows_;
    std::optional<MachineKind> fixed_pages_;
    std::vector<AnnotationGroup> groups_;
    std::vector<WatchAnnotation> watches_;
    std::uint64_t failed_ = 0;
    std::uint64_t not_annotations_ = 0;
};

// The condition for groups with debug actions only: "0" evaluates to zero, so lookup_hit does not
// count the hit as a stop but still hands out the actions.
CompiledCondition never_stops() {
    auto zero = debugger::Condition::parse("0");
    return {"0", std::move(zero).value()};
}

}  // namespace

ArmedAnnotations arm_sld_annotations(machines::Machine& machine, DebugSession& session) {
    // Both sides need clearing: the machine holds the breakpoint, the session its text, condition
    // and actions. This comes before the early return below, so a machine without an index ends up
    // with no annotations armed.
    for (const std::uint16_t id : session.annotation_ids) {
        machine.remove_breakpoint(id);
        session.remove_breakpoint(id);
    }
    session.annotation_ids.clear();

    const debugger::SldIndex* sld = machine.sld();
    if (sld == nullptr) return {};

    // Only the Next checks page-qualified breakpoints.
    const bool checks_pages = machine.debug_view().ram_size() != 0;
    // Passing no kind keeps each page qualifier on a machine that checks pages. The others pass
    // theirs, so that always_mapped can drop the pages that add nothing.
    Collector collector(sld->memory_model(), session.page_windows,
                        checks_pages ? std::nullopt : std::optional(machine.kind()));
    for (const debugger::SldAnnotation& annotation : sld->annotations()) collector.add(annotation);

    std::vector<std::uint16_t> armed;
    std::vector<std::string> inert;
    std::uint64_t page_qualified = 0;
    for (AnnotationGroup& group : collector.groups()) {
        if (!group.assertion && group.actions.empty()) continue;
        if (group.key.paged) {
            ++page_qualified;
            if (!checks_pages) inert.push_back(group.location());
        }
        const std::uint16_t id = frontend::session::add_breakpoint(machine, session, group.key.breakpoint());
        session.set_breakpoint_condition(id, group.assertion ? std::move(group.assertion->negated) : never_stops());
        // Must come before the two moves below, because describe() reads the record and the
        // actions. The negated condition, already moved, is not read by it.
        session.set_breakpoint(id, AddressKind::Cpu, group.key.address, describe(group));
        if (group.assertion) session.assertions.insert_or_assign(id, std::move(group.assertion->record));
        if (!group.actions.empty()) session.debug_actions.insert_or_assign(id, std::move(group.actions));
        armed.push_back(id);
    }
    for (const WatchAnnotation& watch : collector.watches()) {
        const std::uint16_t id = frontend::session::add_breakpoint(machine, session, watch.compare);
        // A register compare belongs to no address, hence AddressKind::None and 0.
        session.set_breakpoint(id, AddressKind::None, 0, fmt::format("watch {} ({})", watch.location, watch.operand));
        session.watchpoint_ids.insert(id);
        armed.push_back(id);
    }

    // Kept for the next call, which disarms exactly these ids, inert ones included.
    session.annotation_ids = std::move(armed);
    const std::uint64_t count = session.annotation_ids.size();
    if (count > 0) {
        // Done only when something was armed; otherwise the machine's setting stays as it was.
        machine.set_breakpoints_active(true);
        logger()->info("sld: armed {} annotation(s), {} page-qualified", count, page_qualified);
        if (!inert.empty()) {
            logger()->warn("sld: {} assertion(s) are page-qualified and will not fire on this machine", inert.size());
        }
    }
    if (collector.failed() > 0) logger()->warn("sld: {} annotation(s) could not be armed", collector.failed());
    if (collector.not_annotations() > 0) {
        logger()->debug("sld: {} comment(s) without a leading '!' are not annotations", collector.not_annotations());
    }
    // Ten armed with two inert give 8 and the two locations. Braced initialisers are evaluated
    // left to right, so the size is read before the vector is moved.
    return {count - inert.size(), std::move(inert)};
}

}  // namespace frontend::run
