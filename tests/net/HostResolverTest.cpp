/*
 * Checks that HostResolver looks up host texts on worker threads, caches the outcome by text and
 * reuses its workers. Request only asks for a lookup; Lookup is then polled until it answers true,
 * which means finished, and its failed flag tells whether addresses were found. The tests call
 * Stop before a resolver goes away. The waits are bounded, so a lookup that hangs fails a test
 * instead of blocking it.
 */
#include "net/HostResolver.h"

#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace hvn;

namespace {

// Asks for the text until its entry is finished (about five seconds at most).
bool Resolve(HostResolver& resolver, const char* host, bool& failed, std::vector<IpAddress>& addresses)
{
    for (int i = 0; i < 1000; ++i) {
        if (resolver.Lookup(host, failed, addresses))
            return true;
        // Repeating the request on every turn is harmless, because a text that already has an
        // entry gets no second one.
        resolver.Request(host);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

TEST(HostResolverTest, ResolvesNumericTextsAndCachesByText)
{
    auto resolver = HostResolver::Create();
    // Starts as true so that a Lookup that never wrote the flag would be noticed.
    bool failed = true;
    std::vector<IpAddress> addresses;
    ASSERT_TRUE(Resolve(*resolver, "127.0.0.1", failed, addresses));
    EXPECT_FALSE(failed);
    ASSERT_FALSE(addresses.empty());
    for (const IpAddress& a : addresses) {
        EXPECT_EQ(a.kind, 0);
        EXPECT_EQ(a.bytes[0], 127);
        EXPECT_EQ(a.bytes[3], 1);
    }
    // A name may give both kinds, one address per socket type the system reports.
    ASSERT_TRUE(Resolve(*resolver, "localhost", failed, addresses));
    EXPECT_FALSE(failed);
    ASSERT_FALSE(addresses.empty());
    // Kind 0 is an IPv4 address in the first four bytes. The other kind fills 16 bytes, and the
    // IPv6 loopback address ::1 has its only set bit in the last of them.
    for (const IpAddress& a : addresses) {
        if (a.kind == 0)
            EXPECT_EQ(a.bytes[0], 127);
        else
            EXPECT_EQ(a.bytes[15], 1);
    }

    // Asking again for the same text adds no entry.
    resolver->Request("127.0.0.1");
    resolver->Request("127.0.0.1");
    EXPECT_EQ(resolver->EntryCount(), 2u);
    ASSERT_TRUE(Resolve(*resolver, "127.0.0.1:443", failed, addresses));
    EXPECT_FALSE(failed);
    EXPECT_EQ(resolver->EntryCount(), 3u);
    resolver->Stop();
}

TEST(HostResolverTest, BadPortsAndOverlongTextsFailWithoutALookup)
{
    auto resolver = HostResolver::Create();
    const std::string overlong = std::string(600, 'a') + ":80";
    // The port texts are zero, above 65535, empty and not a number. The last text is well formed
    // and fails because the .invalid domain is reserved for names that never exist.
    const char* texts[] = { "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:", "127.0.0.1:8x", overlong.c_str(),
                            "name.that.does.not.exist.invalid" };
    for (const char* text : texts) {
        bool failed = false;
        std::vector<IpAddress> addresses;
        ASSERT_TRUE(Resolve(*resolver, text, failed, addresses)) << text;
        EXPECT_TRUE(failed) << text;
        EXPECT_TRUE(addresses.empty()) << text;
    }
    resolver->Stop();
}

TEST(HostResolverTest, WorkersEndWhenStoppedAndThreadsStayFlatOverOnOffCycles)
{
    // Must be taken before the first resolver exists. One thread left behind per cycle would end
    // about 100 above it.
    const int before = kiln_test::BaselineThreadCount();
    for (int cycle = 0; cycle < 100; ++cycle) {
        auto resolver = HostResolver::Create();
        bool failed = true;
        std::vector<IpAddress> addresses;
        ASSERT_TRUE(Resolve(*resolver, "127.0.0.1", failed, addresses));
        EXPECT_LE(resolver->RunningWorkers(), HostResolver::kMaxWorkers);
        resolver->Stop();
    }
    EXPECT_TRUE(kiln_test::WaitForThreadsAtMost(before)) << kiln_test::ThreadCount() << " threads, " << before << " before";
}

TEST(HostResolverTest, AnIdleWorkerServesTheNextRequestInsteadOfANewOne)
{
    auto resolver = HostResolver::Create();
    bool failed = true;
    std::vector<IpAddress> addresses;
    // Unlike Resolve, this never calls Request, so each text is requested exactly once and the
    // worker count stays meaningful.
    auto finished = [&](const char* host) {
        for (int i = 0; i < 1000; ++i) {
            if (resolver->Lookup(host, failed, addresses))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    // A finished lookup does not yet mean that its worker is waiting again. A request made in
    // between could start a second worker, so the test waits for this state before each new
    // request.
    auto idle = [&] {
        for (int i = 0; i < 1000 && resolver->IdleWorkers() != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return resolver->IdleWorkers() == 1;
    };
    resolver->Request("127.0.0.1");
    ASSERT_TRUE(finished("127.0.0.1"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(resolver->RunningWorkers(), 1);
    // With a worker waiting, requests wake it instead of starting more.
    for (int i = 2; i < 6; ++i) {
        std::string text = "127.0.0." + std::to_string(i);
        resolver->Request(text.c_str());
        ASSERT_TRUE(finished(text.c_str())) << text;
        EXPECT_FALSE(failed);
        ASSERT_TRUE(idle());
    }
    EXPECT_EQ(resolver->RunningWorkers(), 1);
    resolver->Stop();
}
