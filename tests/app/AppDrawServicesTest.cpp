// What the application's components draw with: item texts and stack flags from the item
// definitions, the subsystems' atlas and language read when asked, the manager's target mode,
// and the hand-over to the interface manager.

#include "app/AppDrawServices.h"
#include "app/AppInterfaces.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "core/String.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/FakeRecordSource.h"
#include "definitions/GlobalRecords.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "text/Font.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "text/ItemLabel.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/InterfaceManager.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace hvn;

namespace {

// Item 10 "Coins" stacks, item 20 "Sword" does not; nothing else has a record.
class TwoItems final : public ItemLabelDefinitions {
public:
    [[nodiscard]] bool IsReady() const override { return ready; }
    // Hands out pointers to this object's own strings, so a filled record is good only while this
    // object lives. An unknown id returns false and leaves the caller's record untouched.
    [[nodiscard]] bool FindItem(int32_t id, ItemLabelRecord& record) const override
    {
        if (id == 10) {
            record = {&coins, true};
            return true;
        }
        if (id == 20) {
            record = {&sword, false};
            return true;
        }
        return false;
    }
    // Public so that a test can switch readiness off after the services were built; the next call
    // has to notice the change.
    bool ready = true;
    String coins = String("Coins");
    String sword = String("Sword");
};

// Common ground for the tests below: a registry with no source and only null archive handles, so
// nothing can be loaded into it, and item definitions that answer from memory.
class AppDrawServicesTest : public ::testing::Test {
protected:
    AppDrawServicesTest()
        : registry(nullptr, std::array<ArchiveHandle*, kRegistryArchiveSlots> {},
                   ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr, &language)
    {
    }

    // Declared before the registry, which is given its address: members are built in this order
    // and destroyed in reverse, so the pointer stays valid for the registry's whole life.
    uint32_t language = 0;
    KilnApp app;
    ConfigDefinitions registry;
    TwoItems items;
};

} // namespace

TEST_F(AppDrawServicesTest, ItemTextsAndStackFlagsComeFromTheItemDefinitions)
{
    AppInterfaces interfaces(app, registry);
    // A second services object beside the one AppInterfaces makes for itself, so that the two fake
    // items can be passed in.
    AppDrawServices services(app.SubsystemObjects(), interfaces.Manager(), items);
    struct Case {
        int32_t id;
        int32_t count;
        const char* text;
    };
    // The plain name appears for a count of -1, or for a single item that does not stack. A
    // stackable item shows its amount even at 1, and an unstackable one shows it at 3. Amounts are
    // grouped in thousands, and an id without a record gives an empty text.
    const Case cases[] = {
        {10, -1, "Coins"},
        {20, 1, "Sword"},
        {10, 1, "<col=ff9040>Coins</col> x <col=ffff00>1</col>"},
        {10, 1234567, "<col=ff9040>Coins</col> x <col=ffff00>1,234,567</col>"},
        {20, 3, "<col=ff9040>Sword</col> x <col=ffff00>3</col>"},
        {99, 5, ""},
        {-1, 5, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(services.ItemText(c.id, c.count).CStr(), c.text) << c.id << " x" << c.count;
    EXPECT_TRUE(services.ItemStackable(10, 2));
    EXPECT_FALSE(services.ItemStackable(20, 2));
    EXPECT_FALSE(services.ItemStackable(99, 2));
    items.ready = false;
    EXPECT_STREQ(services.ItemText(10, -1).CStr(), "") << "before the registry is ready no item has a name";
    EXPECT_FALSE(services.ItemStackable(10, 2));
}

TEST_F(AppDrawServicesTest, AtlasAndLanguageAreReadWhenAsked)
{
    AppInterfaces interfaces(app, registry);
    // Separate from the app's own subsystems, so the test can fill in members one at a time and
    // see the services pick them up.
    Subsystems subsystems(app);
    AppDrawServices services(subsystems, interfaces.Manager(), items);
    EXPECT_EQ(services.Atlas(), nullptr);
    EXPECT_EQ(services.Language(), 0);
    // Made after the services, as start-up makes the atlas once the registry exists.
    subsystems.spriteAtlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits {});
    // The language the services report is this member, not the fixture's own language field, which
    // stays 0.
    subsystems.definitionLanguage = 2;
    EXPECT_EQ(services.Atlas(), subsystems.spriteAtlas.get());
    EXPECT_EQ(services.Language(), 2);
    EXPECT_EQ(services.GetFont(5), nullptr) << "no font cache is installed";
    EXPECT_GT(services.MaxTextureSize(), 0u);
}

TEST_F(AppDrawServicesTest, WebImagesComeFromTheCurrentWorldsAddress)
{
    AppInterfaces interfaces(app, registry);
    Subsystems subsystems(app);
    AppDrawServices services(subsystems, interfaces.Manager(), items);
    EXPECT_STREQ(services.WebBaseUrl().CStr(), "") << "no endpoint list yet";
    // The list keeps looking at these parameters after it is built, as the later switch of the
    // secure flag shows, so they must outlive it.
    EndpointParams params;
    subsystems.worldEndpoints = std::make_unique<WorldEndpointList>(params, SharedPtr<WorldEndpoint>(),
                                                                    SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>());
    // A list alone is not enough: with three null endpoints there is still no host to name.
    EXPECT_STREQ(services.WebBaseUrl().CStr(), "") << "no current world";
    (void)subsystems.worldEndpoints->SetWorld(12, "world12.example", 43594, 443);
    // The plain address uses port 80, not the 43594 passed as the world's first port.
    EXPECT_STREQ(services.WebBaseUrl().CStr(), "http://world12.example:80");
    params.secure = true;
    EXPECT_STREQ(services.WebBaseUrl().CStr(), "https://world12.example:443") << "secure: the alternate port";
    // The parameters were declared after the subsystems and would be destroyed first, so the list
    // is dropped here while they still exist.
    subsystems.worldEndpoints.reset();
}

TEST_F(AppDrawServicesTest, TheTargetModeIsTheManagers)
{
    AppInterfaces interfaces(app, registry);
    AppDrawServices& services = interfaces.Services();
    String verb("unchanged");
    String name("unchanged");
    // A fresh manager has no target mode. The call then returns false and must not write to either
    // string, which the marker text makes visible.
    EXPECT_FALSE(services.TargetMode(verb, name));
    EXPECT_STREQ(verb.CStr(), "unchanged");
}

TEST_F(AppDrawServicesTest, TheManagerDrawsWithTheApplicationsServices)
{
    auto interfaces = std::make_unique<AppInterfaces>(app, registry);
    // Compares addresses: the manager must point at the very services object that AppInterfaces
    // owns, not at an equal one.
    EXPECT_EQ(interfaces->Manager().GetDrawServices(), &interfaces->Services());
}

// The three item-count colours are the registry's (archive 28's group 3); white until it has them.
TEST_F(AppDrawServicesTest, CountColoursAreTheRegistrysThree)
{
    AppInterfaces interfaces(app, registry);
    Subsystems subsystems(app);
    AppDrawServices services(subsystems, interfaces.Manager(), items);
    // The colours are asked for through the interface type, the way a drawing component sees the
    // services.
    const DrawServices& base = services;
    for (int32_t index : {0, 1, 2})
        EXPECT_EQ(base.CountColour(index), 0xFFFFFFFFu) << "no registry: white, index " << index;

    subsystems.definitions = std::make_unique<ConfigDefinitions>(
        nullptr, std::array<ArchiveHandle*, kRegistryArchiveSlots> {}, ConfigDefinitions::DefaultVariants(),
        ConfigDefinitions::CreatorTable {}, nullptr, &language);
    EXPECT_EQ(base.CountColour(1), 0xFFFFFFFFu) << "the record not read yet";
    auto record = std::make_unique<GlobalRecord3>();
    record->colour1 = 0x123456;
    record->colour2 = 0xAB00CD;
    record->colour3 = 0xFF00FF80;  // only the colour's 24 bits reach the markup
    subsystems.definitions->Globals().record3 = std::move(record);
    // Indices 0 to 2 map to colour1 to colour3. The third shows the mask: 0xFF00FF80 loses its top
    // byte and comes back as 0x00FF80.
    EXPECT_EQ(base.CountColour(0), 0x123456u);
    EXPECT_EQ(base.CountColour(1), 0xAB00CDu);
    EXPECT_EQ(base.CountColour(2), 0x00FF80u);
    // An index outside 0 to 2 falls back to white even when the record is present.
    EXPECT_EQ(base.CountColour(3), 0xFFFFFFFFu);
    EXPECT_EQ(base.CountColour(-1), 0xFFFFFFFFu);
}

namespace {

// A registry that becomes ready without any record, holding outline faces for font ids 12 and 13.
struct ReadyRegistryWithFonts {
    // The registry receives the addresses of this struct's source, handles and language, so the
    // struct must stay where it was built. The callback adds no load tasks.
    ReadyRegistryWithFonts()
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {},
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
        for (int32_t id : {12, 13}) {
            // The id goes into the decode as well as the table, so a test can tell from the face
            // which of the two fonts it was given.
            SharedPtr<FontFace> face = FontFace::MakeShared();
            const uint8_t file[] = {2, 0, 0, 0, 0, 13};
            (void)face->Decode(file, sizeof file, id);
            *registry->Fonts().Insert(id) = face;
        }
    }
    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
};

// Answers every request with not found, so the font under test cannot depend on sprite data.
class NoSprites final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

} // namespace

TEST_F(AppDrawServicesTest, DefaultInterfaceFontIsTheFontOfTheDefinitionsFourthId)
{
    // Declared ahead of the subsystems, which take over the registry later: they are destroyed
    // first, while the source and handles it points to still exist.
    ReadyRegistryWithFonts fonts;
    AppInterfaces interfaces(app, registry);
    Subsystems subsystems(app);
    AppDrawServices services(subsystems, interfaces.Manager(), items);
    EXPECT_EQ(services.DefaultInterfaceFont(), nullptr) << "no registry";

    // Taken before the registry is moved. Moving the unique_ptr changes the owner but not the
    // object's address, so the reference stays valid.
    ConfigDefinitions& defaults = *fonts.registry;
    SpriteAtlas atlas {SpriteAtlasLimits {}};
    NoSprites sprites;
    FontCache::Install(std::make_unique<FontCache>(atlas, sprites, defaults));
    // Gone before the registry it reads, whatever the test's outcome.
    struct Uninstall {
        // Runs on an early return from a failed assertion too. On a passing run the cache has
        // already been uninstalled at the end of the test, and this is a second call.
        ~Uninstall() { FontCache::Uninstall(); }
    } uninstall;
    subsystems.definitions = std::move(fonts.registry);

    DefaultInterfaceDefinition definition;
    // Font 12 has a face, so reading the wrong slot would return a font rather than null and be
    // noticed.
    definition.ids[2] = 12;
    defaults.SetDefaultInterfaceDefinition(definition);
    EXPECT_EQ(services.DefaultInterfaceFont(), nullptr) << "registry not ready";
    // Readiness takes repeated build steps. The limit of 20 turns a registry that never gets ready
    // into a failed assertion instead of an endless loop.
    for (int i = 0; i < 20 && !defaults.IsReady(); ++i)
        defaults.BuildTypes();
    ASSERT_TRUE(defaults.IsReady());
    EXPECT_EQ(services.DefaultInterfaceFont(), nullptr) << "the third id is not the font; the fourth is -1";

    definition.ids[3] = 13;
    defaults.SetDefaultInterfaceDefinition(definition);
    Font* font = services.DefaultInterfaceFont();
    ASSERT_NE(font, nullptr);
    // Both 12 and 13 have faces at this point, so the id is what proves the fourth slot was used.
    EXPECT_EQ(font->Face().fontId, 13);

    definition.ids[3] = 40;
    defaults.SetDefaultInterfaceDefinition(definition);
    EXPECT_EQ(services.DefaultInterfaceFont(), nullptr) << "a font id without a face";
    FontCache::Uninstall();
    EXPECT_EQ(services.DefaultInterfaceFont(), nullptr) << "no font cache";
}
