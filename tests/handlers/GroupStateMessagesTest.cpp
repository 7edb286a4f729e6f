// The whole group (153) and a member's variables (149) as bound handlers, with message bodies
// from the independent builder in tools/: a full state replaces the group whole and sets the
// number the next delta must carry; a body that ends early, names an unknown variable or an
// absent member changes nothing.

#include "HandlerFixture.h"

#include "core/String.h"
#include "ui/ChangeLog.h"
#include "vars/GroupState.h"
#include "vars/StatTable.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

struct Message {
    int opcode = 0;
    std::vector<uint8_t> body;
};

// The named cases of tools/server_messages.py group-cases.
const std::map<std::string, Message>& Cases()
{
    // The script runs once, on first use, and its parsed output is kept for the rest of the
    // process. If it cannot be started or prints nothing, the map stays empty, which the fixture's
    // SetUp turns into a failure.
    static const std::map<std::string, Message> cases = [] {
        std::map<std::string, Message> out;
        const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py group-cases";
        // The pointer's deleter is pclose, so the pipe is closed on every way out of the lambda.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe)
            return out;
        std::string text;
        char chunk[4096];
        // Reads until fread returns 0, so the output may be longer than one chunk.
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
        std::istringstream lines(text);
        std::string name, hex;
        Message m;
        // One case is three words: name, opcode and body in hex.
        while (lines >> name >> m.opcode >> hex) {
            m.body.clear();
            // A lone "-" stands for an empty body, because reading word by word cannot yield an
            // empty word. Otherwise two digits make one byte: "0aff" becomes 10, 255.
            for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                m.body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out[name] = m;
        }
        return out;
    }();
    return cases;
}

const Message& Case(const std::string& name)
{
    // Returned for an unknown name along with a recorded failure, so the caller gets a valid
    // reference; opcode -1 keeps it apart from the real messages.
    static const Message none {-1, {}};
    auto it = Cases().find(name);
    EXPECT_NE(it, Cases().end()) << "no case " << name;
    return it != Cases().end() ? it->second : none;
}

// Two stats: the first with thresholds (0, 0, 83, 174), offset 0 and cap 99, the second with
// thresholds (10, 20, 30), offset 1 and cap 3. Group variables 5 (int) and 6 (string), member
// variables 9 (int) and 10 (string).
class Definitions : public GroupDefinitions {
public:
    Definitions()
    {
        // The registry has to be built before Find is called, since Find takes its variable types
        // from there.
        VarTypeRegistry::Build();
        stats[0].maxLevel = 99;
        // The expected levels are the number of thresholds reached by a tenth of the experience,
        // plus the offset. For 830 that is 83, which reaches 0, 0 and 83: level 3. In the second
        // stat 95 gives 9, which reaches none, so only the offset 1 remains.
        stats[0].thresholds = {0, 0, 83, 174};
        stats[1].maxLevel = 3;
        stats[1].baseLevelOffset = 1;
        stats[1].thresholds = {10, 20, 30};
    }
    size_t StatTypeCount() const override { return 2; }
    const StatType* GetStatType(size_t i) const override { return i < 2 ? &stats[i] : nullptr; }
    bool FindGroupVariable(int32_t id, VarRef& out) const override { return Find(id, 5, 6, out); }
    bool FindGroupBits(int32_t, VarBitRef&) const override { return false; }
    bool FindMemberVariable(int32_t id, VarRef& out) const override { return Find(id, 9, 10, out); }

    StatType stats[2];

private:
    // Answers for just the two given ids, and picks a type by the kind of its base type rather
    // than by a fixed type id, so the test does not depend on how the registry numbers its types.
    static bool Find(int32_t id, int32_t intId, int32_t stringId, VarRef& out)
    {
        if (id != intId && id != stringId)
            return false;
        const VarKind kind = id == intId ? VarKind::Int : VarKind::String;
        // Clearing the output also clears its type, which the loop below needs: it stops as soon
        // as a type is set, so the lowest matching type id wins.
        out = VarRef {};
        out.id = id;
        for (int32_t t = 0; t <= VarTypeRegistry::kMaxId && out.type == nullptr; ++t) {
            const VarType* type = VarTypeRegistry::FindById(t);
            // Ids without a type, or whose type has no base type, are skipped.
            if (type != nullptr && type->baseType != nullptr && KindOf(type->baseType) == kind)
                out.type = type;
        }
        return out.type != nullptr;
    }
};

// Writes the variables as text such as "{5=300,6='Kiln'}". A value that is neither int nor string
// shows only its id and the equals sign.
std::string Values(const VarDomain& domain)
{
    std::vector<std::string> items;
    domain.ForEach([&items](int32_t id, const TypedValue& value) {
        std::string item = std::to_string(id) + "=";
        if (KindOf(value.baseType) == VarKind::Int)
            item += std::to_string(IntOf(value));
        else if (KindOf(value.baseType) == VarKind::String)
            item += std::string("'") + value.value.AsString().CStr() + "'";
        items.push_back(item);
    });
    // Sorting makes the result independent of the order in which the domain visits its values. It
    // sorts as text, so "10='hat'" comes before "9=11".
    std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ",") + item;
    return "{" + out + "}";
}

// One member as a line of text. The two flags stand together without a space, so "01" is firstFlag
// 0 and valuePresent 1; each stat reads experience/base level/current level, with a "t" when
// tenths is set.
std::string Member(const GroupMember& m)
{
    std::ostringstream o;
    // The casts to int make rank and tag print as numbers; a byte-sized field would otherwise come
    // out as a character.
    o << "'" << m.name.CStr() << "' " << m.firstFlag << m.valuePresent << ' ' << m.value << " r" << int(m.rank)
      << " s" << m.state << " t" << int(m.tag) << " stats";
    for (size_t i = 0; i < m.stats.Count(); ++i)
        o << ' ' << m.stats[i].experience << '/' << m.stats[i].baseLevel << '/' << m.stats[i].currentLevel
          << (m.stats[i].tenths ? "t" : "");
    o << " a" << Values(m.variablesA) << " b" << Values(m.variablesB);
    return o.str();
}

// The whole group as one string, compared before and after a message to show that nothing changed.
// A field left out here would escape those comparisons, so a new one has to be added. Only the id
// is in hex.
std::string Dump(const GroupState& g)
{
    std::ostringstream o;
    o << std::hex << g.id << std::dec << " '" << g.name.CStr() << "' " << g.flag << ' ' << g.shortValue << ' '
      << g.value2 << ' ' << g.value3 << " update " << g.updateNumber << " top " << g.topRankIndex << " vars "
      << Values(g.variables) << " names";
    for (const String& n : g.names)
        o << " '" << n.CStr() << "'";
    for (const auto& m : g.members)
        o << " | " << Member(*m);
    return o.str();
}

class GroupStateMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops each test early when the script gave no cases, instead of letting every lookup
        // fail by itself.
        ASSERT_FALSE(Cases().empty());
        f.context.groupState = &group;
        f.context.groupDefinitions = &definitions;
        // An arbitrary non-zero serial, so a stamp copied from it can be told from an untouched
        // entry.
        f.changeLog.serial = 55;
    }
    HandlerStatus Send(const std::string& name) { return f.Send(Case(name).opcode, Case(name).body); }

    HandlerFixture f;
    Definitions definitions;
    GroupState group;
};

} // namespace

TEST_F(GroupStateMessagesTest, AFullStateReplacesTheGroupAndSetsTheNumberTheNextDeltaCarries)
{
    // An earlier group whose every part must go.
    group.updateNumber = 5;
    // Names, a member with a high rank and a variable are planted here. If the handler merged
    // instead of replacing, they would show up in the counts, the top rank or the variable list
    // below.
    group.names.emplace_back("old");
    group.members.push_back(std::make_unique<GroupMember>());
    group.members[0]->rank = 9;
    VarRef gone;
    gone.id = 77;
    group.variables.SetValue(gone, MakeIntValue(1));

    ASSERT_EQ(Send("full"), HandlerStatus::Handled);
    // The handler stamps the group's entry with the change log's current serial.
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kGroupSerial], 55u);
    EXPECT_EQ(group.id, 0x0102030405060708u);
    EXPECT_STREQ(group.name.CStr(), "The Band");
    EXPECT_TRUE(group.flag);
    EXPECT_EQ(group.shortValue, -2);
    EXPECT_EQ(group.value2, 0xCAFEBABEu);
    EXPECT_EQ(group.value3, uint64_t(1) << 40);
    EXPECT_EQ(group.updateNumber, 41u);
    // Ranks 3, 7, 7: the first of the highest.
    EXPECT_EQ(group.topRankIndex, 1);
    EXPECT_EQ(Values(group.variables), "{5=300,6='Kiln'}");
    ASSERT_EQ(group.names.size(), 3u);
    EXPECT_STREQ(group.names[1].CStr(), "");
    EXPECT_STREQ(group.names[2].CStr(), "south");
    ASSERT_EQ(group.members.size(), 3u);
    // Experience above the cap is kept at 2,000,000,000 and levelled as 200,000,000; 95 levels as
    // 9; 830 as 83; a stat the record leaves out levels as 0.
    EXPECT_EQ(Member(*group.members[0]), "'Anna' 10 4660 r3 s1 t8 stats 2000000000/4/4t 95/1/1t a{} b{9=-7}");
    // The variables carried in the member record itself land in the second set, b; the first set
    // stays empty until a message 149 fills it.
    EXPECT_EQ(Member(*group.members[1]), "'Bo' 01 0 r7 s0 t1 stats 830/3/3t 0/1/1t a{} b{}");
    EXPECT_EQ(Member(*group.members[2]), "'Cy' 00 0 r7 s0 t2 stats 0/2/2t 0/1/1t a{} b{10='x\xC3\xA9'}");

    // The delta numbered as the full state said applies.
    ASSERT_EQ(Send("delta-41"), HandlerStatus::Handled);
    EXPECT_EQ(group.members[1]->tag, 99);
    ASSERT_EQ(group.names.size(), 4u);
    EXPECT_STREQ(group.names[3].CStr(), "west");
    EXPECT_EQ(group.updateNumber, 42u);
}

TEST_F(GroupStateMessagesTest, NamelessLaterVersionAndEmptyBodies)
{
    struct Row {
        const char* name;
        const char* dump;
    };
    const Row rows[] = {
        {"full-nameless", "9 'quiet' 0 0 0 0 update 3 top 0 vars {} names | '' 00 0 r2 s0 t0 stats 10/2/2t 20/1/1t a{} b{}"},
        // A format the client does not know leaves an empty group.
        {"full-later-version", "0 '' 0 0 0 0 update 0 top -1 vars {} names"},
        {"full-empty", "0 '' 0 0 0 0 update 0 top -1 vars {} names"},
        // A later value of the same variable wins.
        {"full-duplicate-variable", "0 '' 0 0 0 0 update 2 top -1 vars {5=2} names"},
    };
    for (const Row& row : rows) {
        // Each row starts from the full group again, so anything a row's message fails to replace
        // shows up in the dump.
        ASSERT_EQ(Send("full"), HandlerStatus::Handled);
        // The serial moves on after the full state was stamped, so the stamp checked below can
        // only come from the row's own message.
        f.changeLog.serial += 1;
        ASSERT_EQ(Send(row.name), HandlerStatus::Handled) << row.name;
        EXPECT_EQ(Dump(group), row.dump) << row.name;
        EXPECT_EQ(f.changeLog.serials[ChangeLog::kGroupSerial], f.changeLog.serial) << row.name;
    }
}

TEST_F(GroupStateMessagesTest, AFullStateThatEndsEarlyNamesAnUnknownVariableOrTooManySkillsChangesNothing)
{
    ASSERT_EQ(Send("full"), HandlerStatus::Handled);
    const std::string before = Dump(group);
    for (const char* name : {"full-unknown-variable", "full-unknown-member-variable", "full-too-many-skills"}) {
        EXPECT_EQ(Send(name), HandlerStatus::Error) << name;
        // The failing part may come after fields that were read without trouble, so an equal dump
        // shows that those were not applied to the live group either.
        EXPECT_EQ(Dump(group), before) << name;
    }
    // Every shorter body (but the empty one, which empties the group) is cut inside a field.
    const Message& full = Case("full");
    // Every cut from one byte up to one short of the full length must fail. The assertions are
    // fatal, because one wrong length would probably repeat for many others.
    for (size_t cut = 1; cut < full.body.size(); ++cut) {
        const std::vector<uint8_t> body(full.body.begin(), full.body.begin() + ptrdiff_t(cut));
        ASSERT_EQ(f.Send(153, body), HandlerStatus::Error) << "cut at " << cut;
        ASSERT_EQ(Dump(group), before) << "cut at " << cut;
    }
}

TEST_F(GroupStateMessagesTest, MemberVariablesAreSetClearedAndRefusedForAnAbsentMember)
{
    ASSERT_EQ(Send("full"), HandlerStatus::Handled);
    ASSERT_EQ(Send("member-vars-0"), HandlerStatus::Handled);
    // Member variables have their own entry in the change log, separate from the one for the whole
    // group.
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kGroupMemberSerial], 55u);
    // The record's own variables (B) are another set and stay.
    EXPECT_EQ(Values(group.members[0]->variablesA), "{10='hat',9=11}");
    EXPECT_EQ(Values(group.members[0]->variablesB), "{9=-7}");
    ASSERT_EQ(Send("member-vars-0-again"), HandlerStatus::Handled);
    // Variable 9 goes from 11 to 12, and 10 still holds its value.
    EXPECT_EQ(Values(group.members[0]->variablesA), "{10='hat',9=12}");
    ASSERT_EQ(Send("member-vars-0-clear"), HandlerStatus::Handled);
    EXPECT_EQ(Values(group.members[0]->variablesA), "{}");
    // Sets member 0's variables again after the clear. The cut bodies further down depend on this:
    // a prefix that counts as a whole message sets a value the member already has, so the dump
    // stays equal.
    ASSERT_EQ(Send("member-vars-0"), HandlerStatus::Handled);
    ASSERT_EQ(Send("member-vars-2-clear-set"), HandlerStatus::Handled);
    // Member 2 had only its record's variable 10, in the other set, so this set holds just what
    // the message brought.
    EXPECT_EQ(Values(group.members[2]->variablesA), "{9=5}");

    const std::string before = Dump(group);
    // Member 3 of three; variable 11 is unknown (and the known one before it is not set either).
    for (const char* name : {"member-vars-3", "member-vars-unknown"}) {
        EXPECT_EQ(Send(name), HandlerStatus::Error) << name;
        EXPECT_EQ(Dump(group), before) << name;
    }
    const Message& vars = Case("member-vars-0");
    for (size_t cut = 1; cut < vars.body.size(); ++cut) {
        const std::vector<uint8_t> body(vars.body.begin(), vars.body.begin() + ptrdiff_t(cut));
        // Three bytes are a whole message without variables, nine one with the first variable
        // (whose value member 0 already has).
        const bool whole = cut == 3 || cut == 9;
        // The first variable takes the six bytes from 3 to 9. A cut at any other place falls
        // inside a variable and must be refused, even if the variables before it were complete.
        EXPECT_EQ(f.Send(149, body), whole ? HandlerStatus::Handled : HandlerStatus::Error) << "cut at " << cut;
        EXPECT_EQ(Dump(group), before) << "cut at " << cut;
    }
}

TEST(GroupStateMessagesNoGroupTest, WithoutAGroupBothAreReadAndDropped)
{
    // A plain fixture is used because GroupStateMessagesTest lends a group in its SetUp. Both
    // messages must be accepted without one and leave the snapshot as it was.
    HandlerFixture f;
    const std::string before = f.Snapshot();
    for (const char* name : {"full", "member-vars-0"}) {
        EXPECT_EQ(f.Send(Case(name).opcode, Case(name).body), HandlerStatus::Handled) << name;
        EXPECT_EQ(f.Snapshot(), before) << name;
    }
}
