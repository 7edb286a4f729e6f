/*
 * Builds the client identity from the launch parameters in one step. Create checks the required
 * parameters before it allocates anything, then fills in every field except uid, which keeps its
 * placeholder.
 */
#include "app/ClientIdentity.h"

#include "login/ClientParams.h"

namespace hvn {

namespace {

constexpr int kLaunchTextParam = 9;
constexpr int kWebAddressParam = 40;

} // namespace

std::unique_ptr<ClientIdentity> ClientIdentity::Create(const ClientParams& params)
{
    if (params.GetInt(ClientParams::kRequiredNumber) == 0 || params.GetText(ClientParams::kServerAddress).IsEmpty()
        || !params.Environment() || !params.Game() || !params.Language())
        return nullptr;
    auto identity = std::make_unique<ClientIdentity>();
    identity->kindName = String("client");
    // These three are plain pointers to records the identity does not own, so the records must
    // outlive it.
    identity->environment = params.Environment();
    identity->game = params.Game();
    identity->language = params.Language();
    identity->webAddress = params.GetText(kWebAddressParam);
    identity->launchText = params.GetText(kLaunchTextParam);
    return identity;
}

} // namespace hvn
