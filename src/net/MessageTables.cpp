/*
 * Holds the size rule of each server, zone and client message and builds the lookup tables from
 * them. The server and zone tables are mutable objects made on first call, because handlers are
 * installed into them later; the client table is computed at compile time and stays constant. The
 * login messages are separate constants, since their ids are sparse and overlap those of logged-in
 * clients.
 */
#include "net/MessageTables.h"

namespace hvn {

namespace {

// Indexed by opcode; the trailing number of a row is the opcode of its first element. Opcode 21,
// second in the row marked 20, is -2, so a two-byte length precedes its body.
constexpr int kServerSizes[195] = {
    -1, -2, -1, -2, -1, 8, -2, 10, -1, 6,    // 0
    2, 8, 8, -2, -1, 12, 10, 0, 10, 29,      // 10
    25, -2, 6, 10, -1, 25, 6, 5, 1, 4,       // 20
    -2, -2, 1, 6, -2, 19, -2, -2, 0, 8,      // 30
    -1, -1, 8, 0, 23, 2, -1, 21, 10, -2,     // 40
    3, -1, 0, 25, 14, 5, 3, -2, -2, 1,       // 50
    2, -1, 0, 4, -2, 6, 10, 3, 7, 1,         // 60
    5, 3, -1, 2, -1, 10, 0, -2, 8, 7,        // 70
    3, 4, 8, 6, -2, -2, -1, 19, 10, -2,      // 80
    6, 6, -1, 10, 11, 0, 5, -1, 3, 4,        // 90
    1, 4, -1, 0, 6, 7, -2, 3, -2, 12,        // 100
    3, 8, -1, -2, 10, 8, 6, 5, 0, 4,         // 110
    -2, 11, 1, 20, -2, 10, 32, 28, 5, 9,     // 120
    0, 1, 1, 0, -1, 2, -2, 1, 9, 3,          // 130
    -2, -1, -1, -1, 3, 8, -2, 2, 4, -2,      // 140
    -2, 5, 4, -2, 4, 3, -1, 0, 5, 4,         // 150
    -2, 6, 4, 21, 3, 5, 1, 5, 9, -2,         // 160
    1, 8, 1, 1, 0, 1, 2, -1, 12, -2,         // 170
    -2, 2, -2, 1, 4, 3, -1, -2, 1, 6,        // 180
    6, 0, 2, 2, -1,                          // 190
};

constexpr int kZoneSizes[15] = { -1, 21, 5, 5, 11, 11, -1, 7, 20, 7, 3, 7, 10, -1, 2 };

// Indexed by message id. Element 96 is 0, which agrees with kClientKeepAlive having no body. A
// list shorter than the declared count would still compile and leave the last ids at size 0.
constexpr int kClientSizes[kClientProtCount] = {
    8, -2, -1, -2, -1, 0, 4, 11, 3, -1,      // 0
    4, -1, -2, 0, 8, -1, 8, -1, 17, 15,      // 10
    -1, 6, 6, 2, 9, -1, 3, -1, 1, 3,         // 20
    -1, -2, 3, 9, 3, 3, 7, 7, 7, 3,          // 30
    3, 3, 9, 8, 3, -1, 3, 16, 3, 12,         // 40
    -1, 16, 9, -2, 8, 1, 4, 1, 8, 4,         // 50
    9, -1, 8, 4, 9, 2, 6, 15, 7, -2,         // 60
    -2, -1, 3, -1, -1, 7, 1, 0, -2, 0,       // 70
    -1, -1, 4, 8, -1, -1, -1, 8, 3, 2,       // 80
    -1, 9, -2, 7, -1, 5, 0, -1, 3, 18,       // 90
    11, -2, 4, 1, 9, -1, -1, -2, 4, 7,       // 100
    -1, 9, 3, 4, -2, 18, 3, 5, 0, 4,         // 110
    1, 1, -1, 4, 8, -2,                      // 120
};

constexpr std::array<ClientProtEntry, kClientProtCount> BuildClientProt()
{
    // The id is stored beside its size so that an entry can be passed around alone, without its
    // index.
    std::array<ClientProtEntry, kClientProtCount> table {};
    for (int i = 0; i < kClientProtCount; ++i)
        table[size_t(i)] = ClientProtEntry { i, kClientSizes[i] };
    return table;
}

} // namespace

// Constant-initialised: usable before main and never built at run time.
constinit const std::array<ClientProtEntry, kClientProtCount> ClientProt = BuildClientProt();

ServerProtTable& ServerProt()
{
    // Built on first use, so no static initialiser can see it half made.
    static ServerProtTable table(kServerSizes);
    return table;
}

ZoneProtTable& ZoneProt()
{
    // One instance serves the whole process, so a handler installed through this reference is seen
    // by later callers.
    static ZoneProtTable table(kZoneSizes);
    return table;
}

const int (&ServerProtSizeKinds())[195]
{
    // Returning a reference to the array keeps its length in the type, which the table constructor
    // needs to accept it.
    return kServerSizes;
}

const int (&ZoneProtSizeKinds())[15]
{
    return kZoneSizes;
}

namespace LoginProt {
// The header's extern declarations give these constants external linkage; a const at namespace
// scope would otherwise be local to this file.
const ClientProtEntry ConnectionHandshake { 14, 0 };
const ClientProtEntry Login15 { 15, kSizeByte };
const ClientProtEntry GameLoginBlock { 16, kSizeShort };
const ClientProtEntry LobbyLoginBlock { 19, kSizeShort };
const ClientProtEntry Login23 { 23, 4 };
const ClientProtEntry Login24 { 24, kSizeByte };
const ClientProtEntry LoginContinuation { 26, 0 };
const ClientProtEntry Login27 { 27, 0 };
const ClientProtEntry SessionLogin { 28, kSizeShort };
const ClientProtEntry AccountLogin { 29, kSizeShort };
const ClientProtEntry TokenLoginBlock { 30, kSizeShort };
const ClientProtEntry Login31 { 31, 4 };
// The position is not the id: All[2] is message 16.
const ClientProtEntry* const All[12] = { &ConnectionHandshake, &Login15, &GameLoginBlock, &LobbyLoginBlock,
                                         &Login23, &Login24, &LoginContinuation, &Login27, &SessionLogin,
                                         &AccountLogin, &TokenLoginBlock, &Login31 };
} // namespace LoginProt

} // namespace hvn
