#pragma once

#include "Content.h"
#include "Store.h"
#include "Throttle.h"

#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tvx {

// Every address the launcher uses, answered from the content folder and the store.
class Service {
public:
    // PublicOrigin starts every absolute address the service hands out.
    Service(Content& content, Store& store, std::string publicOrigin);
    void Install(httplib::Server& server);
    // Files are then not sent but named to the proxy in front (nginx's X-Accel-Redirect): Prefix, then
    // the file's path in the content folder.
    void SetAccelRedirect(std::string prefix) { FAccelPrefix = std::move(prefix); }

private:
    void Get(const httplib::Request& req, httplib::Response& res);
    void Post(const httplib::Request& req, httplib::Response& res);

    void Cdn(const std::string& rest, const httplib::Request& req, httplib::Response& res);
    void Meta(const std::string& type, const std::string& key, const httplib::Request& req, httplib::Response& res);
    void Catalog(const httplib::Request& req, httplib::Response& res);
    void CatalogPage(const std::string& key, const httplib::Request& req, httplib::Response& res);
    void Profile(const httplib::Request& req, httplib::Response& res);
    void Scoreboard(const std::string& key, const std::string& board, const httplib::Request& req,
                    httplib::Response& res);
    void WebCatalog(const httplib::Request& req, httplib::Response& res);
    void IntegrationPage(bool on, httplib::Response& res);

    void Login(const httplib::Request& req, httplib::Response& res);
    void Register(const httplib::Request& req, httplib::Response& res);
    void LauncherEvent(const httplib::Request& req, httplib::Response& res);
    void GameEvent(const httplib::Request& req, httplib::Response& res);

    QString CoverUrl(const TApp& app) const;
    // With the request, ranges are answered (the proxy does so itself).
    bool SendFile(httplib::Response& res, const std::string& fileName, const httplib::Request* req = nullptr) const;

    Content& FContent;
    Store& FStore;
    std::string FOrigin;
    std::string FAccelPrefix;
    LoginThrottle FThrottle;
};

} // namespace tvx
