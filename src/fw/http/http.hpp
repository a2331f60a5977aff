#pragma once
// The "http" component: the pages' fetch facility ("plugin:http|fetch", "fetch_send",
// "fetch_read_body", "fetch_cancel", "fetch_cancel_body") over the program's one HTTP client,
// which it registers as managed state. The framework checked the permission table and the
// first URL's scope before a command runs; every redirect target is checked here.
#include <memory>

#include "fw/http/http_client.hpp"

namespace ruva::fw {

class App;
struct Component;

Component http_component(HttpClientOptions options = {});

// The client the http component registered; without the component, one with the default options.
std::shared_ptr<HttpClient> http_client(App& app);

}  // namespace ruva::fw
