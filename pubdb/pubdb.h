// The pub database unit: one open VELDONDB.ASE, whole records at a position.
#pragma once

#include <string>

#include "pubdb/record.h"

namespace veldon {

inline constexpr const char* kPubDbName = "VELDONDB.ASE";
inline constexpr long kPubDbSize = static_cast<long>(record_size) * kNodes;
using FileBytes = std::array<uint8_t, static_cast<size_t>(kPubDbSize)>;

class PubDb {
 public:
  enum class Open { ok, missing, wrong_size };

  PubDb() = default;
  ~PubDb();
  PubDb(const PubDb&) = delete;
  PubDb& operator=(const PubDb&) = delete;

  // Opens dir + "VELDONDB.ASE" for reading and writing; never creates it.
  // A file that is not ten records of this edition's size is refused.
  Open open(const std::string& dir);
  bool is_open() const { return fd_ >= 0; }
  void seek(int node) { pos_ = static_cast<long>(node) * record_size; }
  // One whole record at the position, which then moves on by one record.
  // false on an I/O error or a short transfer; error() tells which.
  bool read(RecordBytes& buf);
  // All ten records at once, from offset 0; the position is left alone.
  bool read_all(FileBytes& buf);
  bool write(const RecordBytes& buf);
  bool close();

  const std::string& path() const { return path_; }
  long found_size() const { return found_size_; }
  int error() const { return errno_; }

 private:
  int fd_ = -1;
  long pos_ = 0;
  long found_size_ = -1;
  int errno_ = 0;
  std::string path_;
};

}  // namespace veldon
