/*
 * Lends curl multi handles to downloads and takes them back, so a kept-alive connection outlives
 * the transfer that opened it. borrow() hands out the newest idle handle or makes one, the Lease's
 * destructor passes it to giveBack(), and both first weed out handles idle for too long. mu_
 * guards the idle list, settingsMu the settings, and one mutex per kind of data the share object.
 */
#include "core/models/http_client.hpp"

#include <stdexcept>

#include "core/models/internal.hpp"

namespace lq::models::detail {

namespace {
std::mutex settingsMu;
ClientSettings& settingsValue() {
  static ClientSettings s;
  return s;
}
}  // namespace

ClientSettings clientSettings() {
  std::lock_guard lock(settingsMu);
  return settingsValue();
}

void setClientSettings(const ClientSettings& s) {
  std::lock_guard lock(settingsMu);
  settingsValue() = s;
}

HttpClient& HttpClient::get() {
  static HttpClient* client = new HttpClient();
  return *client;
}

HttpClient::HttpClient() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  share_ = curl_share_init();
  if (!share_) throw std::runtime_error("curl_share_init failed");
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  // curl calls these two from whichever thread is using the share. The user data set above arrives
  // as self, and the kind of data picks the mutex.
  curl_share_setopt(
      share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<HttpClient*>(self)->locks_[data].lock();
      });
  curl_share_setopt(
      share_, CURLSHOPT_UNLOCKFUNC,
      +[](CURL*, curl_lock_data data, void* self) { static_cast<HttpClient*>(self)->locks_[data].unlock(); });
  // TLS sessions stay with each handle's own cache: shared ones are freed under the
  // share lock while another thread's handshake still copies from them, guarded only
  // by OpenSSL's reference counts.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

void HttpClient::pruneLocked(std::chrono::steady_clock::time_point now, std::vector<CURLM*>& out) {
  // Takes settingsMu while the caller holds mu_, so code that holds settingsMu must not go on to
  // take mu_.
  const auto maxIdle = clientSettings().idleConnTimeout;
  std::erase_if(idle_, [&](const Idle& i) {
    if (now - i.since < maxIdle) return false;
    out.push_back(i.multi);
    return true;
  });
}

HttpClient::Lease HttpClient::borrow() {
  std::vector<CURLM*> expired;
  CURLM* m = nullptr;
  {
    std::lock_guard lock(mu_);
    pruneLocked(std::chrono::steady_clock::now(), expired);
    if (!idle_.empty()) {
      // Taking from the back leaves the older handles unused at the front, where they can reach
      // the idle time-out.
      m = idle_.back().multi;
      idle_.pop_back();
    }
  }
  // Closing connections may block briefly on the network; never under the lock.
  for (CURLM* e : expired) curl_multi_cleanup(e);
  if (!m) m = curl_multi_init();
  return Lease(this, m);
}

void HttpClient::giveBack(CURLM* m) {
  std::vector<CURLM*> expired;
  {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    pruneLocked(now, expired);
    idle_.push_back({m, now});
  }
  for (CURLM* e : expired) curl_multi_cleanup(e);
}

void HttpClient::closeIdle() {
  std::vector<Idle> all;
  {
    std::lock_guard lock(mu_);
    // Handles out on loan are not in idle_, so running downloads keep theirs.
    all.swap(idle_);
  }
  for (auto& i : all) curl_multi_cleanup(i.multi);
}

void closeIdleConnections() { HttpClient::get().closeIdle(); }

}  // namespace lq::models::detail
