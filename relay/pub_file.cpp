#include "relay/pub_file.h"

#include <cstring>
#include <span>

namespace relay {

std::string PubFile::open(const std::string& path) {
  switch (db_.open_file(path, true, {veldon::kPlainLayout, veldon::kNoticeLayout})) {
    case veldon::PubDb::Open::ok:
      return {};
    case veldon::PubDb::Open::wrong_size:
      return "pub database " + path + " is " + std::to_string(db_.found_size()) + " bytes long, not a pub of " +
             std::to_string(veldon::kPlainLayout.size * veldon::kNodes) + " or " +
             std::to_string(veldon::kNoticeLayout.size * veldon::kNodes) + " bytes (veldon-db check tells more)";
    default:
      return "pub database " + path + " cannot be opened for reading and writing: " + std::strerror(db_.error()) +
             " (DATABASE names the pub's VELDONDB.ASE; veldon-db create makes one)";
  }
}

bool PubFile::read_all(std::string& out) {
  out.assign(static_cast<size_t>(db_.file_size()), '\0');
  return db_.read_all(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
}

bool PubFile::write(int node, std::string_view bytes) {
  db_.seek(node);
  return db_.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string PubFile::error() const {
  if (!replaced_.empty()) return replaced_;
  return db_.size_changed() ? std::string("its size changed") : std::string(std::strerror(db_.error()));
}

bool PubFile::still_there() {
  switch (db_.check_path()) {
    case veldon::PubDb::Path::same:
      return true;
    case veldon::PubDb::Path::gone:
      replaced_ = "it was deleted or renamed";
      return false;
    case veldon::PubDb::Path::other:
      break;
  }
  replaced_ = "another file was put in its place (start the relay again to serve it)";
  return false;
}

}  // namespace relay
