// Whirlpool throughput: ours beside OpenSSL's (legacy provider) over the same buffers.
#include "core/Whirlpool.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> RandomBytes(size_t size)
{
    // The seed is fixed and the generator's sequence is set by the C++ standard, so both
    // benchmarks hash identical bytes for a given size.
    std::mt19937 random(1);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

void BM_KilnWhirlpool(benchmark::State& run)
{
    const std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(run.range(0)));
    uint8_t digest[hvn::Whirlpool::DigestBytes];
    for (auto _ : run) {
        hvn::WhirlpoolState state {};
        // Add takes its length in bits, hence the factor of 8: a 64-byte buffer is passed as 512.
        hvn::Whirlpool::Add(data.data(), 8 * data.size(), state);
        hvn::Whirlpool::Finalize(state, digest);
        benchmark::DoNotOptimize(digest);
    }
    run.SetBytesProcessed(static_cast<int64_t>(run.iterations()) * run.range(0));
}

void BM_OpenSslWhirlpool(benchmark::State& run)
{
    // Whirlpool moved to OpenSSL's legacy provider; loading it keeps the default one available.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    // The fetch comes after the providers are loaded, since it searches them for the algorithm,
    // and before the loop, so that search is not timed.
    EVP_MD* md = EVP_MD_fetch(nullptr, "whirlpool", nullptr);
    if (legacy == nullptr || standard == nullptr || md == nullptr) {
        run.SkipWithError("OpenSSL's legacy provider with Whirlpool is not available");
        return;
    }
    const std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(run.range(0)));
    // One context serves all iterations; EVP_DigestInit_ex resets it at the start of each, so its
    // allocation stays out of the timing.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    uint8_t digest[64];
    unsigned digestSize = 0;
    for (auto _ : run) {
        EVP_DigestInit_ex(context, md, nullptr);
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, digest, &digestSize);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
    run.SetBytesProcessed(static_cast<int64_t>(run.iterations()) * run.range(0));
}

// The sizes are 64 bytes, 4 KiB and 1 MiB. Whirlpool works on 64-byte blocks and its padding then
// needs a block of its own, so the smallest case processes two blocks for one block of data, while
// at 1 MiB that extra hardly counts.
BENCHMARK(BM_KilnWhirlpool)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslWhirlpool)->Arg(64)->Arg(4096)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
