#include "net/HostResolver.h"

#include "core/Thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace hvn {

namespace {

// Byte-wise, a shorter text before a longer one that starts with it.
int CompareHost(const String& a, const char* b)
{
    return std::strcmp(a.CStr(), b);
}

// Resolves the text; false when the lookup failed or gave no IPv4 or IPv6 address.
bool Resolve(const char* text, std::vector<IpAddress>& out)
{
    char host[HostResolver::kHostBufferBytes];
    const char* port = nullptr;
    if (const char* colon = std::strchr(text, ':')) {
        size_t length = std::strlen(text);
        if (length >= sizeof host)
            return false;
        std::memcpy(host, text, length + 1);
        host[colon - text] = '\0';
        port = host + (colon - text) + 1;
        char* end = nullptr;
        long number = std::strtol(port, &end, 10);
        if (end == port || *end != '\0' || number < 1 || number > 65535)
            return false;
    } else {
        size_t length = std::strlen(text);
        if (length >= sizeof host)
            return false;
        std::memcpy(host, text, length + 1);
    }
    addrinfo* list = nullptr;
    if (getaddrinfo(host, port, nullptr, &list) != 0)
        return false;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        IpAddress address;
        if (a->ai_family == AF_INET) {
            address.kind = 0;
            std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
        } else if (a->ai_family == AF_INET6) {
            address.kind = 1;
            std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(address);
    }
    freeaddrinfo(list);
    return !out.empty();
}

} // namespace

std::shared_ptr<HostResolver> HostResolver::Create()
{
    std::shared_ptr<HostResolver> resolver(new HostResolver());
    resolver->m_entries.reserve(16);
    return resolver;
}

HostResolver::~HostResolver()
{
    Join();
}

void HostResolver::Join()
{
    Stop();
    std::thread ending[kMaxWorkers];
    {
        std::lock_guard lock(m_conditionLock);
        for (int i = 0; i < kMaxWorkers; ++i)
            ending[i] = std::move(m_threads[i]);
    }
    for (std::thread& thread : ending) {
        if (thread.joinable())
            thread.join();
    }
}

size_t HostResolver::LowerBound(const char* host) const
{
    size_t i = 0;
    while (i < m_entries.size() && CompareHost(m_entries[i].host, host) < 0)
        ++i;
    return i;
}

size_t HostResolver::EntryCount()
{
    std::lock_guard lock(m_entriesLock);
    return m_entries.size();
}

bool HostResolver::Lookup(const char* host, bool& failed, std::vector<IpAddress>& addresses)
{
    std::lock_guard lock(m_entriesLock);
    size_t i = LowerBound(host);
    if (i == m_entries.size() || CompareHost(m_entries[i].host, host) != 0 || !m_entries[i].finished)
        return false;
    failed = m_entries[i].failed;
    addresses = m_entries[i].addresses;
    return true;
}

void HostResolver::Request(const char* host)
{
    bool inserted = false;
    {
        std::lock_guard lock(m_entriesLock);
        size_t i = LowerBound(host);
        if (i == m_entries.size() || CompareHost(m_entries[i].host, host) != 0) {
            Entry entry;
            entry.host = String(host);
            m_entries.insert(m_entries.begin() + long(i), std::move(entry));
            inserted = true;
        }
    }
    // The idle count is read as the new entry's wake-up is sent, under the lock an idle worker
    // holds while it leaves its wait: the worker woken may already have left it by the time of a
    // later read, which would start a second worker for one request.
    int idle = 0;
    if (inserted) {
        std::lock_guard lock(m_conditionLock);
        idle = m_idle.load(std::memory_order_acquire);
        m_condition.notify_one();
    } else {
        idle = m_idle.load(std::memory_order_acquire);
    }
    if (m_running.load(std::memory_order_acquire) >= kMaxWorkers || idle != 0 || m_stop.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(m_conditionLock);
    // Checked again under the lock that Stop and Join take, so no worker starts after Join.
    if (m_stop.load(std::memory_order_acquire))
        return;
    for (int slot = 0; slot < kMaxWorkers; ++slot) {
        if (m_slotUsed[slot])
            continue;
        m_slotUsed[slot] = true;
        // The slot's previous worker freed it as its last use of the lock; it is ending now.
        if (m_threads[slot].joinable())
            m_threads[slot].join();
        m_running.fetch_add(1, std::memory_order_acq_rel);
        m_threads[slot] = std::thread([this, slot] { WorkerMain(slot); });
        return;
    }
}

void HostResolver::Stop()
{
    std::lock_guard lock(m_conditionLock);
    m_stop.store(true, std::memory_order_release);
    m_condition.notify_all();
}

bool HostResolver::ServeOne()
{
    String host;
    {
        std::lock_guard lock(m_entriesLock);
        size_t i = 0;
        while (i < m_entries.size() && m_entries[i].taken)
            ++i;
        if (i == m_entries.size())
            return false;
        m_entries[i].taken = true;
        host = m_entries[i].host;
    }
    std::vector<IpAddress> addresses;
    bool ok = Resolve(host.CStr(), addresses);
    std::lock_guard lock(m_entriesLock);
    size_t i = LowerBound(host.CStr());
    if (i == m_entries.size() || CompareHost(m_entries[i].host, host.CStr()) != 0) {
        Entry entry;
        entry.host = host;
        m_entries.insert(m_entries.begin() + long(i), std::move(entry));
    }
    Entry& entry = m_entries[i];
    entry.taken = true;
    entry.addresses = std::move(addresses);
    entry.finished = true;
    entry.failed = !ok;
    return true;
}

void HostResolver::WorkerMain(int slot)
{
    char name[24];
    std::snprintf(name, sizeof name, "Host Resolver %d", slot);
    SetThreadName(name);
    while (!m_stop.load(std::memory_order_acquire)) {
        if (ServeOne())
            continue;
        std::unique_lock lock(m_conditionLock);
        // Counted idle until there is work or a stop: the periodic wake-up of a worker with nothing
        // to do leaves it counted, so a request arriving just then wakes it instead of starting
        // another worker.
        m_idle.fetch_add(1, std::memory_order_acq_rel);
        const auto workOrStop = [this] {
            if (m_stop.load(std::memory_order_acquire))
                return true;
            std::lock_guard entries(m_entriesLock);
            for (const Entry& e : m_entries) {
                if (!e.taken)
                    return true;
            }
            return false;
        };
        while (!m_condition.wait_for(lock, std::chrono::milliseconds(kIdleWakeMs), workOrStop)) {
        }
        m_idle.fetch_sub(1, std::memory_order_acq_rel);
    }
    {
        std::lock_guard lock(m_conditionLock);
        m_slotUsed[slot] = false;
    }
    m_running.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace hvn
