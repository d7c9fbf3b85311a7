// The pub database as the relay keeps it open: ten records of the edition
// its size tells, followed by its path as the doors follow it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pubdb/pubdb.h"

namespace relay {

class PubFile {
 public:
  // An error text naming the file and the fix; empty when open.
  std::string open(const std::string& path);
  veldon::PubDb& db() { return db_; }
  const std::string& path() const { return db_.path(); }
  const veldon::RecordLayout& layout() const { return db_.layout(); }
  size_t record_size() const { return static_cast<size_t>(db_.layout().size); }
  // The whole file; false on an error or a file whose size changed.
  bool read_all(std::string& out);
  bool write(int node, std::string_view bytes);
  // What went wrong, for the line that ends the relay.
  std::string error() const;
  // False once the path names another file or none (a pub made anew and
  // renamed over this one): the doors follow the path, so must the relay.
  bool still_there();

 private:
  veldon::PubDb db_{veldon::kPlainLayout};
  std::string replaced_;
};

}  // namespace relay
