/*
 * Plays the launcher against a LauncherConnection over two real named pipes and compares the bytes
 * that cross them. The fixture starts the connection and reads its hello; Connect also answers it,
 * after which a test writes frames into one pipe and reads replies from the other. Work that the
 * connection posts for the main thread stays queued in FakeHost until the test runs it, so tests
 * poll for state set by other threads and run the tasks before they look for effects on the host.
 * Some tests build their own pipes and connection, to try several hellos, planted files or
 * destruction during a blocked open.
 */
#include "LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace hvn {
namespace {

using test::Bytes;
using test::FakeHost;
using test::Frame;
using test::LauncherSide;
using test::WaitFor;
using State = LauncherConnection::State;

// Body of the launcher's hello answer: the verdict as eight bytes, high byte first, then optional
// data. HelloAnswer(1) gives seven zero bytes and 0x01. In these tests 0 accepts the client and 1
// rejects it.
Bytes HelloAnswer(uint64_t verdict, const Bytes& rest = {})
{
    Bytes body;
    for (int shift = 56; shift >= 0; shift -= 8)
        body.push_back(uint8_t(verdict >> shift));
    body.insert(body.end(), rest.begin(), rest.end());
    return body;
}

class LauncherConnectionTest : public ::testing::Test {
protected:
    // Starts the connection and reads its hello.
    void Start()
    {
        // Both sides derive the pipe names from the same id, and the LauncherSide member has
        // already made the FIFOs by now.
        connection = std::make_unique<LauncherConnection>(host, side.id);
        host.connection = connection.get();
        connection->Start();
        // This must follow Start: a non-blocking open for writing fails until the client holds the
        // reading end, so OpenWriter retries until then.
        ASSERT_TRUE(side.OpenWriter());
        ASSERT_TRUE(side.ReadRaw(hello));
    }

    // Starts and accepts the hello with a bare answer.
    void Connect(uint16_t subtype = 1, const Bytes& answer = HelloAnswer(0))
    {
        Start();
        ASSERT_TRUE(side.Write(Frame(1, subtype, answer)));
        // The state changes on a connection thread, so it is polled rather than read once.
        ASSERT_TRUE(WaitFor([this] { return connection->GetState() == State::Connected; }));
        // Empties the queue of what the accepted hello posted, so that a test starts with only its
        // own tasks to come.
        host.RunTasks();
    }

    // Runs the posted tasks, as the main thread's frames would, until one asked for the exit.
    bool ExitRequested()
    {
        // The tasks run inside the predicate because the exit request is itself a posted task,
        // which may arrive after any earlier RunTasks call.
        return WaitFor([this] {
            host.RunTasks();
            return host.exitRequests >= 1;
        });
    }

    // The returned body begins with type and subtype, two bytes each. If no length arrives in time
    // the body stays empty, so the caller's comparison fails as well.
    Bytes NextBody()
    {
        Bytes body;
        EXPECT_TRUE(side.ReadFrame(body));
        return body;
    }

    void TearDown() override
    {
        // The connection goes first, while the host and the pipes it uses still exist. Clearing
        // the pointer then keeps Launcher() from answering a destroyed object.
        connection.reset();
        host.connection = nullptr;
    }

    LauncherSide side;
    FakeHost host;
    std::unique_ptr<LauncherConnection> connection;
    Bytes hello;
};

TEST_F(LauncherConnectionTest, HelloFrameIsTheEightKnownBytes)
{
    Start();
    // The first two bytes are the length 6 in machine order, low byte first; the six body bytes
    // follow.
    EXPECT_EQ(hello, (Bytes {0x06, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03}));
    EXPECT_EQ(connection->GetState(), State::HelloSent);
    EXPECT_TRUE(side.NothingWithin(50)); // one hello, although two threads open pipes
}

TEST_F(LauncherConnectionTest, LoadProgressIsABigEndianFloatSentOnlyWhenChanged)
{
    Connect();
    connection->SetLoadProgress(3.0f);
    connection->SetLoadProgress(3.0f);
    connection->SetLoadProgress(6.0f);
    // Type 13 and subtype 1, then the IEEE bits: 3.0 is 1.5 * 2, or 0x40400000, and 6.0 is 1.5 *
    // 4, or 0x40C00000. The repeated 3.0 must send nothing, so the next body is already the 6.0.
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x40, 0x40, 0x00, 0x00}));
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x40, 0xC0, 0x00, 0x00}));
    EXPECT_TRUE(side.NothingWithin(50));
}

TEST_F(LauncherConnectionTest, ShutdownStepsAndReportsHaveTheirBytes)
{
    Connect();
    connection->SetShutdownStep(0);
    connection->SetShutdownStep(0);
    connection->SetShutdownStep(8);
    connection->SendErrorReported(true);
    connection->SendWindowGeometry(640, 360, -5, 20, 1280, 720);
    connection->SendCloseRequest();
    // The first step 0 is sent and only its repeat is dropped, so the remembered step must not
    // start out as 0.
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x16, 0x00, 0x01, 0x00}));
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x16, 0x00, 0x01, 0x08}));
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x18, 0x00, 0x01, 0x01}));
    // The first two values travel as 16 bits (640 is 0x0280, 360 is 0x0168), the other four as
    // signed 32 bits, where -5 becomes FF FF FF FB.
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x1A, 0x00, 0x01, 0x02, 0x80, 0x01, 0x68, 0x00, 0x10,
                                  0xFF, 0xFF, 0xFF, 0xFB, 0x00, 0x00, 0x00, 0x14,
                                  0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0xD0}));
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x20, 0x00, 0x01}));
}

// One accepted hello answer and what the client must make of it. The fields from version on are
// expectations, not input.
struct HelloCase {
    const char* name;
    uint16_t subtype;
    Bytes rest; // after the verdict
    int32_t version;
    bool graphics;
    bool placement;
    const char* title; // null: none
    size_t blobSize;
};

// Lets a table row spell out its fixed bytes and append a shared run such as the geometry.
Bytes OptionsBody(std::initializer_list<uint8_t> head, const Bytes& tail = {})
{
    Bytes body(head);
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

TEST_F(LauncherConnectionTest, HelloAnswerOptionsAreReadInOrder)
{
    // Six 16-bit values, high byte first: 10, 20, 800, 600, 1024, 768. The first four become the
    // placement, the last two width and height.
    Bytes geometry = {0x00, 0x0A, 0x00, 0x14, 0x03, 0x20, 0x02, 0x58, 0x04, 0x00, 0x03, 0x00};
    // After the verdict come two bytes and a 16-bit version; a bare answer counts as version 1.
    // Version 3 adds one flag byte, while version 4 adds 16 bits that tell which parts follow:
    // 0x0002 the geometry, 0x0005 a zero-terminated title and a blob behind its 16-bit length. The
    // last row expects no graphics flag although the lowest bit is set, since that bit has another
    // meaning in version 4.
    const HelloCase cases[] = {
        {"bare, subtype 1",   1, {},                                              1, false, false, nullptr, 0},
        {"bare, subtype 2",   2, {},                                              1, false, false, nullptr, 0},
        {"version 3 + flag",  2, OptionsBody({0, 0, 0x00, 0x03, 0x01}),           3, true,  false, nullptr, 0},
        {"geometry",          1, OptionsBody({0, 0, 0x00, 0x04, 0x00, 0x02}, geometry), 4, false, true, nullptr, 0},
        {"title and blob",    1, OptionsBody({0, 0, 0x00, 0x04, 0x00, 0x05, 'T', 'i', 0x00, 0x00, 0x03, 7, 8, 9}),
                                                                                   4, false, false, "Ti", 3},
    };
    for (const HelloCase& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherSide caseSide;
        FakeHost caseHost;
        // Declared after the pipes and the host, so it is destroyed before them at the end of each
        // round.
        LauncherConnection caseConnection(caseHost, caseSide.id);
        caseHost.connection = &caseConnection;
        caseConnection.Start();
        ASSERT_TRUE(caseSide.OpenWriter());
        Bytes helloBody;
        ASSERT_TRUE(caseSide.ReadFrame(helloBody));
        ASSERT_TRUE(caseSide.Write(Frame(1, c.subtype, HelloAnswer(0, c.rest))));
        ASSERT_TRUE(WaitFor([&] { return caseConnection.GetState() == State::Connected; }));
        caseHost.RunTasks();
        EXPECT_EQ(caseConnection.LauncherVersion(), c.version);
        EXPECT_FALSE(caseConnection.IsRejected());
        // Even a bare answer applies options once, with default values. The checks below would
        // mean nothing without that call, hence ASSERT.
        ASSERT_EQ(caseHost.optionsApplied, 1);
        EXPECT_EQ(caseHost.options.graphicsFlag, c.graphics);
        EXPECT_EQ(caseHost.options.hasPlacement, c.placement);
        if (c.placement) {
            EXPECT_EQ(caseHost.options.placement, (std::array<int32_t, 4> {10, 20, 800, 600}));
            EXPECT_EQ(caseHost.options.width, 1024);
            EXPECT_EQ(caseHost.options.height, 768);
        }
        EXPECT_EQ(caseHost.options.hasTitle, c.title != nullptr);
        if (c.title) {
            EXPECT_STREQ(caseHost.options.title.CStr(), c.title);
        }
        EXPECT_EQ(caseHost.options.blob.size(), c.blobSize);
        EXPECT_EQ(caseHost.exitRequests, 0);
    }
}

TEST_F(LauncherConnectionTest, CutShortHelloOptionsAreNotApplied)
{
    // Version 4 with the geometry bit but only two of the six values.
    Connect(1, HelloAnswer(0, OptionsBody({0, 0, 0x00, 0x04, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x14})));
    // Connect has already seen State::Connected, so incomplete options do not undo the accepted
    // verdict: they are dropped whole and the client keeps running.
    EXPECT_EQ(host.optionsApplied, 0);
    EXPECT_EQ(host.exitRequests, 0);
}

TEST_F(LauncherConnectionTest, RejectedHelloSaysGoodbyeAndEndsTheClient)
{
    Start();
    ASSERT_TRUE(side.Write(Frame(1, 1, HelloAnswer(1))));
    // The final progress must leave before message 12, because the pipes are closed afterwards.
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x42, 0xC8, 0x00, 0x00})); // 100.0
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0C, 0x00, 0x01}));
    ASSERT_TRUE(ExitRequested());
    EXPECT_TRUE(connection->IsRejected());
    // Checked without a wait: on a rejection the pipes must already be closed when the exit
    // request runs.
    EXPECT_FALSE(connection->Incoming().IsOpen());
    EXPECT_FALSE(connection->Outgoing().IsOpen());
    EXPECT_EQ(connection->GetState(), State::NotConnected);
    EXPECT_GE(host.exitRequests, 1);
}

TEST_F(LauncherConnectionTest, UnexpectedFirstMessageEndsTheClient)
{
    Start();
    // Type 11 confirms a close once the connection stands. Ahead of the hello answer it must end
    // the client without counting as that confirmation.
    ASSERT_TRUE(side.Write(Frame(11, 1)));
    ASSERT_TRUE(ExitRequested());
    // The exit request is posted before the reading thread closes the pipes: wait for the close.
    EXPECT_TRUE(WaitFor([this] { return !connection->Incoming().IsOpen(); }));
    EXPECT_FALSE(connection->IsCloseConfirmed());
    EXPECT_NE(connection->GetState(), State::Connected);
}

TEST_F(LauncherConnectionTest, ConnectedMessagesReachTheMainThreadOnly)
{
    Connect();
    // The byte of message 31 becomes the argument of ShowAndRaiseWindow: 0 gives false, 1 gives
    // true.
    ASSERT_TRUE(side.Write(Frame(31, 1, {0})));
    ASSERT_TRUE(side.Write(Frame(31, 1, {1})));
    ASSERT_TRUE(side.Write(Frame(31, 1)));        // no show byte: ignored
    ASSERT_TRUE(side.Write(Frame(10, 1, {0, 5})));
    ASSERT_TRUE(side.Write(Frame(99, 1, {1, 2})));
    // Asks for the storage totals, which are answered below with message 21 (0x15).
    ASSERT_TRUE(side.Write(Frame(20, 1)));
    Bytes texts;
    for (const char* text : {"Velmora", "One", "Quit", "Two", "Three"})
        test::AppendText(texts, text);
    ASSERT_TRUE(side.Write(Frame(28, 1, texts)));
    // The menu texts were written last and the pipe keeps order, so once the fifth text is there
    // the messages before it have been read too. Only then does the check for an empty list below
    // prove anything.
    ASSERT_TRUE(WaitFor([this] { return connection->MenuTexts()[4] == "Three"; }));

    // Nothing that touches the application happened on the reader thread.
    EXPECT_TRUE(host.shows.empty());
    host.RunTasks();
    EXPECT_EQ(host.shows, (std::vector<bool> {false, true}));
    // The two totals from FakeHost as 64-bit values, high byte first.
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x15, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 9}));
    EXPECT_EQ(host.exitRequests, 0);

    ASSERT_TRUE(side.Write(Frame(11, 1)));
    ASSERT_TRUE(ExitRequested());
    EXPECT_TRUE(connection->IsCloseConfirmed());
    EXPECT_EQ(host.exitRequests, 1);
}

TEST_F(LauncherConnectionTest, BodyArrivingInPartsIsReadWhole)
{
    Connect();
    Bytes texts;
    for (const std::string& text : {std::string("Velmora"), std::string(3000, 'A'), std::string("Quit"),
                                    std::string(3000, 'B'), std::string("C")})
        test::AppendText(texts, text);
    Bytes frame = Frame(28, 1, texts);
    // The frame has 6023 bytes: 6017 of texts with their zeros, 4 of type and subtype, 2 of
    // length. That is more than the 4096 bytes Linux writes into a pipe in one piece.
    ASSERT_GT(frame.size(), 4096u);
    Bytes first(frame.begin(), frame.begin() + 1);  // half of the length
    // Ends inside the run of 'A', which starts at offset 14, so a text is cut as well as the
    // length.
    Bytes second(frame.begin() + 1, frame.begin() + 700);
    Bytes rest(frame.begin() + 700, frame.end());
    ASSERT_TRUE(side.Write(first));
    // Gives the reader time to take the first part alone; without the pause the parts could join
    // in the pipe and be read at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(side.Write(second));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(side.Write(rest));
    ASSERT_TRUE(WaitFor([this] { return connection->MenuTexts()[4] == "C"; }));
    EXPECT_EQ(connection->MenuTexts()[3].Length(), 3000u);
    EXPECT_EQ(connection->GetState(), State::Connected);
    host.RunTasks();
    EXPECT_EQ(host.exitRequests, 0);
}

TEST_F(LauncherConnectionTest, FoldersAreCheckedAndAppliedBetweenMessages16And19)
{
    Connect();
    std::string base = std::filesystem::temp_directory_path() / "kiln-folders-XXXXXX";
    // mkdtemp replaces the X characters in place, so base holds the real name from here on.
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    // A plain file cannot hold a folder.
    ::close(::open((base + "/file").c_str(), O_CREAT | O_WRONLY, 0600));
    // A folder others may write into, and a link in place of a folder, are not ours alone.
    ::mkdir((base + "/shared").c_str(), 0700);
    ::chmod((base + "/shared").c_str(), 0770);
    ::symlink(base.c_str(), (base + "/link").c_str());
    // The two folders sent and the two the host must be given; an empty applied path means that
    // the folder was refused.
    struct Case {
        std::string cache;
        std::string user;
        std::string appliedCache;
        std::string appliedUser;
    };
    // Each folder is judged by itself: in the second row the relative cache is refused while the
    // user folder still applies. The first row shows that folders which do not exist yet are
    // accepted, even two levels deep. A path with ".." is refused even when it would stay inside
    // base, as in the fourth row.
    const Case cases[] = {
        {base + "/cache",       base + "/user/new",    base + "/cache", base + "/user/new"},
        {"relative/cache",      base,                  "",              base},
        {base + "/../etc",      base + "/file/sub",    "",              ""},
        {base + "/a/../b",      "",                    "",              ""},
        {base + "/shared",      base + "/link",        "",              ""},
    };
    for (const Case& c : cases) {
        Bytes body;
        test::AppendText(body, c.cache);
        test::AppendText(body, c.user);
        ASSERT_TRUE(side.Write(Frame(14, 1, body)));
        // Message 16 comes before any task has run; message 19 is read only after RunTasks has
        // applied the folders.
        EXPECT_EQ(NextBody(), (Bytes {0x00, 0x10, 0x00, 0x01}));
        // RunTasks returns at once on an empty queue, and the task may be posted a little after
        // message 16 was read. The lock is needed because the reader thread adds to the same
        // vector.
        ASSERT_TRUE(WaitFor([this] {
            std::lock_guard lock(host.mutex);
            return !host.tasks.empty();
        }));
        host.RunTasks();
        EXPECT_EQ(NextBody(), (Bytes {0x00, 0x13, 0x00, 0x01}));
        ASSERT_FALSE(host.folderCalls.empty());
        // The calls pile up over the rounds, so the last one belongs to this case.
        EXPECT_EQ(host.folderCalls.back().first, c.appliedCache) << c.cache;
        EXPECT_EQ(host.folderCalls.back().second, c.appliedUser) << c.user;
    }
    std::filesystem::remove_all(base);
}

TEST_F(LauncherConnectionTest, LauncherGoneOnWriteEndsTheClientWithoutSigpipe)
{
    Connect();
    side.CloseReader();
    // The write fails with EPIPE instead of raising SIGPIPE, which would end this program.
    connection->SetLoadProgress(50.0f);
    // No wait is needed: the failed write closes the pipe within the call. Only the exit request
    // goes through the queue.
    EXPECT_FALSE(connection->Outgoing().IsOpen());
    host.RunTasks();
    EXPECT_GE(host.exitRequests, 1);
    EXPECT_EQ(connection->GetState(), State::NotConnected);
}

TEST_F(LauncherConnectionTest, LauncherGoneOnReadEndsTheClient)
{
    Connect();
    // This was the only writer, so the client's read now reports the end of the pipe.
    side.CloseWriter();
    ASSERT_TRUE(ExitRequested());
    EXPECT_EQ(connection->GetState(), State::NotConnected);
}

TEST_F(LauncherConnectionTest, WritersOnSeveralThreadsKeepMessagesWhole)
{
    Connect();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            // Each message is larger than the size the kernel writes atomically into a FIFO.
            String source(std::string(3000, char('a' + t)).c_str());
            // Each thread has its own pair of letters, for example 'c' and 'C' for thread 2, so
            // bytes mixed in from another thread show up.
            String target(std::string(3000, char('A' + t)).c_str());
            for (int i = 0; i < kPerThread; ++i)
                connection->SendFileMoveStarted(source, target);
        });
    }
    int whole = 0;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        Bytes body;
        ASSERT_TRUE(side.ReadFrame(body));
        // Type and subtype take 4 bytes, and each text 3000 letters and its zero.
        ASSERT_EQ(body.size(), 4u + 3001u + 3001u);
        EXPECT_EQ(body[1], 17);
        char source = char(body[4]);
        char target = char(body[4 + 3001]);
        // The message is whole if both texts carry the same thread's letter, both end in a zero
        // and the source run holds no foreign letter.
        bool intact = target == source - 'a' + 'A' && body[4 + 3000] == 0 && body.back() == 0;
        for (size_t k = 4; intact && k < 4 + 3000; ++k)
            intact = body[k] == source;
        whole += intact;
    }
    // Joined only after the reading: 160 messages of 6008 bytes are about 960 kB, far more than a
    // pipe buffers, so the writers block until the loop above empties it. Joining first would
    // hang.
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(whole, kThreads * kPerThread);
    EXPECT_EQ(connection->MoveCount(), uint32_t(kThreads * kPerThread));
    EXPECT_TRUE(connection->MovesPending());
    connection->ResetMoveCounters();
    EXPECT_FALSE(connection->MovesPending());
}

TEST_F(LauncherConnectionTest, WindowShownSendsMessage3AndBuildsTheMenu)
{
    Connect();
    Bytes texts;
    for (const char* text : {"Velmora", "One", "Quit", "Two", "Three"})
        test::AppendText(texts, text);
    ASSERT_TRUE(side.Write(Frame(28, 1, texts)));
    ASSERT_TRUE(WaitFor([this] { return connection->MenuTexts()[0] == "Velmora"; }));
    host.hasWindow = true;
    connection->OnWindowShown();
    EXPECT_TRUE(connection->WindowShownReported());
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x03, 0x00, 0x01}));
    ASSERT_EQ(host.menu.children.size(), 4u);
    EXPECT_STREQ(host.menu.label.CStr(), "Velmora");
    // The message carries the texts as title, One, Quit, Two, Three, but the menu puts the third
    // text last.
    const char* labels[] = {"One", "Two", "Three", "Quit"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_STREQ(host.menu.children[i].label.CStr(), labels[i]);
    host.menu.children[1].action();
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x1D, 0x00, 0x01}));
    // The exit is requested within the action itself, as no tasks are run before the count is
    // checked.
    host.menu.children[3].action();
    EXPECT_EQ(host.exitRequests, 1);
}

TEST(LauncherConnectionName, IsTheUpperCaseHexadecimalId)
{
    // The digits have no prefix and no padding: 0xff gives two of them, 0x1A2B four.
    EXPECT_STREQ(LauncherConnection::ConnectionName(0x1A2B).CStr(), "VL2LauncherConnection_1A2B");
    EXPECT_STREQ(LauncherConnection::ConnectionName(0xff).CStr(), "VL2LauncherConnection_FF");
}

// What takes the place of the client's incoming FIFO. Each plant breaks one rule only: the link
// leads to a proper FIFO with mode 0600, and the regular file has the right mode.
enum class Plant { Mode0644, Symlink, RegularFile };

TEST(LauncherPipeRefusal, OnlyOwnFifosWithMode0600AreOpened)
{
    for (Plant plant : {Plant::Mode0644, Plant::Symlink, Plant::RegularFile}) {
        LauncherSide side;
        // The link's target lies outside the two names that LauncherSide removes, so the loop
        // unlinks it itself.
        std::string elsewhere = side.toClientPath + "-elsewhere";
        ::unlink(side.toClientPath.c_str());
        switch (plant) {
        case Plant::Mode0644:
            ::mkfifo(side.toClientPath.c_str(), 0600);
            ::chmod(side.toClientPath.c_str(), 0644);
            break;
        case Plant::Symlink:
            ::mkfifo(elsewhere.c_str(), 0600);
            ASSERT_EQ(::symlink(elsewhere.c_str(), side.toClientPath.c_str()), 0);
            break;
        case Plant::RegularFile:
            ::close(::open(side.toClientPath.c_str(), O_CREAT | O_WRONLY, 0600));
            break;
        }
        FakeHost host;
        LauncherConnection connection(host, side.id);
        host.connection = &connection;
        connection.Start();
        EXPECT_TRUE(WaitFor([&] { return connection.GetState() == State::Failed; }))
            << int(plant);
        EXPECT_FALSE(connection.Incoming().IsOpen());
        host.RunTasks();
        EXPECT_GE(host.exitRequests, 1);
        ::unlink(elsewhere.c_str());
    }
}

TEST(LauncherConnectionLifetime, DestroyedWhileTheLauncherNeverOpensItsEnd)
{
    LauncherSide side;
    side.CloseReader(); // the client's blocking open of its outgoing FIFO waits for a reader
    FakeHost host;
    auto connection = std::make_unique<LauncherConnection>(host, side.id);
    host.connection = connection.get();
    connection->Start();
    ASSERT_TRUE(WaitFor([&] { return connection->Incoming().IsOpen(); }));
    // The hello travels through the outgoing FIFO, which cannot open for writing without a reader.
    EXPECT_NE(connection->GetState(), State::HelloSent);
    connection.reset(); // returns: the waiting open is released
    host.connection = nullptr;
}

} // namespace
} // namespace hvn
