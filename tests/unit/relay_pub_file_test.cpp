// The pub database as the relay and veldon-db hold it: a file opened by its
// path, followed by that path, and records changed through pubdb's
// operations only.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "pubdb/pubdb.h"
#include "pubdb/record.h"
#include "relay/pub_file.h"

namespace {

using veldon::PubDb;
using veldon::RecordLayout;

class PubFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veldon-pubfile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/pub.ase";
    make(path_, 'a');
  }
  void TearDown() override {
    std::remove((dir_ + "/new.ase").c_str());
    std::remove(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Ten plain records, each byte `fill`.
  static void make(const std::string& p, char fill) {
    std::ofstream(p, std::ios::binary) << std::string(static_cast<size_t>(veldon::kPlainLayout.size) * 10, fill);
  }
  std::string dir_, path_;
};

// Opened by a path in a directory that is not the working one: the check
// follows that path, not a VELDONDB.ASE beside the program.
TEST_F(PubFileTest, TheOpenFileIsFollowedByItsOwnPath) {
  PubDb db{veldon::kPlainLayout};
  ASSERT_EQ(db.open_file(path_, true, {veldon::kPlainLayout, veldon::kNoticeLayout}), PubDb::Open::ok);
  EXPECT_EQ(db.check_path(), PubDb::Path::same);
  make(dir_ + "/new.ase", 'b');
  ASSERT_EQ(std::rename((dir_ + "/new.ase").c_str(), path_.c_str()), 0);
  EXPECT_EQ(db.check_path(), PubDb::Path::other);
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  EXPECT_EQ(db.check_path(), PubDb::Path::gone);
}

// A pub made anew and renamed over the path before the open is the file
// opened, and so the same as the path names: the identity compared is the
// open descriptor's, never one looked up before the open.
TEST_F(PubFileTest, AFileRenamedOverThePathBeforeTheOpenIsTheOneFollowed) {
  make(dir_ + "/new.ase", 'b');
  ASSERT_EQ(std::rename((dir_ + "/new.ase").c_str(), path_.c_str()), 0);
  PubDb db{veldon::kPlainLayout};
  ASSERT_EQ(db.open_file(path_, true, {veldon::kPlainLayout}), PubDb::Open::ok);
  EXPECT_EQ(db.check_path(), PubDb::Path::same);
  std::vector<uint8_t> rec(static_cast<size_t>(veldon::kPlainLayout.size));
  ASSERT_TRUE(db.read(rec));
  EXPECT_EQ(rec[5], 'b');
}

// What ends the relay when its pub is replaced, in the words of its log.
TEST_F(PubFileTest, TheRelayTellsAReplacedOrDeletedPubAndOnlyThen) {
  relay::PubFile pub;
  ASSERT_EQ(pub.open(path_), "");
  EXPECT_TRUE(pub.still_there());
  make(dir_ + "/new.ase", 'b');
  ASSERT_EQ(std::rename((dir_ + "/new.ase").c_str(), path_.c_str()), 0);
  EXPECT_FALSE(pub.still_there());
  EXPECT_EQ(pub.error(), "another file was put in its place (start the relay again to serve it)");
  relay::PubFile again;
  ASSERT_EQ(again.open(path_), "");
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  EXPECT_FALSE(again.still_there());
  EXPECT_EQ(again.error(), "it was deleted or renamed");
}

TEST_F(PubFileTest, APubOfAnotherSizeIsRefusedNamingBothSizes) {
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << std::string(100, 'x');
  relay::PubFile pub;
  EXPECT_EQ(pub.open(path_), "pub database " + path_ +
                                 " is 100 bytes long, not a pub of 10840 or 10850 bytes (veldon-db check tells more)");
}

// The active byte in both editions: cleared alone, every other byte kept.
TEST(RecordActiveByte, ClearedInPlaceInEitherEdition) {
  for (const RecordLayout* l : {&veldon::kPlainLayout, &veldon::kNoticeLayout}) {
    veldon::NodeRecord r;
    r.active = 1;
    r.sequence = 0x0101;
    r.name = "ANN";
    r.current_line = 1;
    std::string bytes(static_cast<size_t>(l->size), '\0');
    veldon::encode_record(r, reinterpret_cast<uint8_t*>(bytes.data()), *l);
    const std::string before = bytes;
    EXPECT_TRUE(veldon::record_active(bytes, *l));
    veldon::mark_inactive(bytes, *l);
    EXPECT_FALSE(veldon::record_active(bytes, *l));
    const veldon::NodeRecord after = veldon::decode_record(reinterpret_cast<const uint8_t*>(bytes.data()), *l);
    EXPECT_EQ(after.active, 0);
    EXPECT_EQ(after.sequence, 0x0101);
    EXPECT_EQ(after.name, "ANN");
    size_t differ = 0;
    for (size_t i = 0; i < bytes.size(); ++i) differ += bytes[i] != before[i];
    EXPECT_EQ(differ, 1u) << l->size;
  }
}

}  // namespace
