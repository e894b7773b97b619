#pragma once
// The file names the downloads running in this process have planned, for
// downloads that run at once into one folder (tovi-cli update): a name one
// of them planned and has not written yet is not free for another, so two
// books whose chapters have the same names never write one file. Any
// thread.

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace download {

class NamesInUse {
 public:
  bool Contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(path);
  }
  void Add(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    paths_.insert(paths.begin(), paths.end());
  }
  void Remove(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    for (const std::string& path : paths) paths_.erase(path);
  }
  // Held while a download plans its names and adds them, so that two
  // downloads never plan at once.
  std::mutex& planning() { return planning_; }

 private:
  mutable std::mutex mutex_;
  std::mutex planning_;
  std::set<std::string> paths_;
};

}  // namespace download
