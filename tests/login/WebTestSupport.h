#pragma once
// The web-service stand-in for the web login tests: starting it (plain or HTTPS with the test
// authority), switching an endpoint's answer, and reading what it recorded.

#include "core/String.h"
#include "net/HttpRequest.h"

#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <json/json.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kiln_test {

inline std::string CaDir()
{
    return KILN_WEB_TEST_CA;
}

// One request the stand-in recorded.
struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    Json::Value headers;
};

class WebStandIn {
public:
    // tls: HTTPS with the test authority's server certificate.
    bool Start(bool tls = false, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = { "--lifetime", "300", "--play-session", "\xe2\x82\xac\xc3\xa9" };
        if (tls) {
            args.insert(args.end(), { "--tls-cert", CaDir() + "/server.pem", "--tls-key", CaDir() + "/server.key" });
        }
        args.insert(args.end(), extra.begin(), extra.end());
        m_tls = tls;
        return m_server.Start("web_standin.py", args);
    }

    [[nodiscard]] int Port() const { return m_server.Port(); }
    [[nodiscard]] std::string Base() const
    {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + "/account/";
    }

    // A GET to the stand-in, run on this thread; the body, or "" when it failed.
    std::string Get(const std::string& path)
    {
        hvn::HttpRequest request;
        request.url = (std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + path).c_str();
        request.caFile = (CaDir() + "/ca.pem").c_str();
        request.state.store(int32_t(hvn::HttpState::Running));
        hvn::HttpRunner::Perform(request);
        if (request.State() != hvn::HttpState::Succeeded)
            return "";
        return std::string(reinterpret_cast<const char*>(request.body.Data()), request.body.Size());
    }

    // Switches an endpoint's answer ("status=404&delay=2" ...).
    bool Switch(const std::string& endpoint, const std::string& query)
    {
        return Get("/_control/account/" + endpoint + "?" + query) == "ok";
    }

    // Every log entry as the stand-in wrote it.
    std::vector<Json::Value> RawLog()
    {
        std::vector<Json::Value> out;
        std::istringstream lines(Get("/_log"));
        for (std::string line; std::getline(lines, line);) {
            Json::Value entry;
            Json::CharReaderBuilder builder;
            std::string errors;
            std::istringstream in(line);
            if (Json::parseFromStream(builder, in, &entry, &errors))
                out.push_back(std::move(entry));
        }
        return out;
    }

    // The recorded requests (control and log requests are not recorded).
    std::vector<Recorded> Log()
    {
        std::vector<Recorded> out;
        for (const Json::Value& entry : RawLog()) {
            if (!entry.isMember("method"))
                continue;
            Recorded r;
            r.method = entry["method"].asString();
            r.path = entry["path"].asString();
            std::string hex = entry["body_hex"].asString();
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                r.body.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
            r.headers = entry["headers"];
            out.push_back(std::move(r));
        }
        return out;
    }

private:
    StandIn m_server;
    bool m_tls = false;
};

// Calls step until done answers true, for at most about ten seconds.
inline bool Until(const std::function<bool()>& done, const std::function<void()>& step = {})
{
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        if (step)
            step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

inline std::string Text(const hvn::String& s)
{
    return std::string(s.CStr(), s.Length());
}

} // namespace kiln_test
