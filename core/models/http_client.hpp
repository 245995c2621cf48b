#pragma once
// The one HTTP client shared by all downloads.
//
// curl's shared connection cache is documented as unsafe across concurrent threads,
// so the client shares connections the other way round: it keeps a pool of multi
// handles, each holding its own cache of kept-alive connections, and lends one to a
// download at a time. A later download borrows the most recently returned one and
// so reuses its connections; concurrent downloads each hold a handle of their own.
// DNS results are shared between all handles through a locked curl share object.
#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace lq::models::detail {

class HttpClient {
 public:
  // Made on first use; never destroyed, so downloads on detached workers never
  // outlive it.
  static HttpClient& get();

  class Lease {
   public:
    Lease(HttpClient* c, CURLM* m) : client_(c), multi_(m) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (multi_) client_->giveBack(multi_);
    }
    CURLM* multi() const { return multi_; }

   private:
    HttpClient* client_;
    CURLM* multi_;
  };

  // A multi handle for one download; nullptr only when curl cannot allocate one.
  Lease borrow();
  CURLSH* share() const { return share_; }
  void closeIdle();

 private:
  HttpClient();
  void giveBack(CURLM* m);
  // Closes the connections of handles idle longer than the idle time-out.
  void pruneLocked(std::chrono::steady_clock::time_point now, std::vector<CURLM*>& out);

  struct Idle {
    CURLM* multi;
    std::chrono::steady_clock::time_point since;
  };
  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  std::mutex mu_;
  std::vector<Idle> idle_;  // most recently returned last
};

}  // namespace lq::models::detail
