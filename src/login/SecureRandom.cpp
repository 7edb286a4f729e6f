#include "login/SecureRandom.h"

#include "net/IsaacCipher.h"

#include <memory>
#include <random>
#include <sys/random.h>

namespace hvn {

namespace {

// The per-thread generator, created on first use and destroyed when its thread ends.
struct ThreadRandomDevice {
    ThreadRandomDevice()
    {
        IsaacSeed seed;
        std::random_device device("default");
        for (uint32_t& word : seed.words) {
            if (getrandom(&word, sizeof word, 0) != static_cast<ssize_t>(sizeof word))
                word = device();
        }
        cipher = std::make_unique<IsaacCipher>(seed);
    }
    std::unique_ptr<IsaacCipher> cipher;
};

thread_local ThreadRandomDevice t_randomDevice;

} // namespace

uint32_t SecureRandomInt()
{
    return t_randomDevice.cipher->Next();
}

} // namespace hvn
