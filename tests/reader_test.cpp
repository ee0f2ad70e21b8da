// The look-ahead of the walk on its own: it hands over what a listing on the walk's own thread
// gives, and what it holds stays bounded whatever the tree's shape.
#include "walk/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using walk::FolderReader;
using walk::Listing;
using walk::Position;

std::vector<std::string> names(const Listing& listing) {
  std::vector<std::string> out;
  for (const fs::FindEntry& entry : listing.entries) out.push_back(entry.name);
  return out;
}

TEST(FolderReader, AheadHandsOverWhatTheWalkWouldReadItself) {
  test::TempDir dir;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b)
      test::write_file(dir / ("t/" + std::to_string(a) + "/" + std::to_string(b) + "/f.txt"), "f");
  const std::string top = (dir / "t").string();
  FolderReader ahead({}, 8);
  FolderReader alone({}, 0);
  const Listing first = ahead.take({}, top, {});
  EXPECT_EQ(names(first), names(alone.take({}, top, {})));
  // Each folder below, as the walk asks for them, in its order.
  for (std::size_t i = 0; i < first.entries.size(); ++i) {
    const fs::FindEntry& entry = first.entries[i];
    if (!entry.is_directory() || entry.name == "." || entry.name == "..") continue;
    const std::string host = fs::host_join(top, entry.name);
    const Listing below = ahead.take({static_cast<std::uint32_t>(i)}, host, {entry.id});
    EXPECT_TRUE(below.status.ok()) << below.status.reason;
    EXPECT_EQ(names(below), names(alone.take({static_cast<std::uint32_t>(i)}, host, {entry.id})));
  }
}

TEST(FolderReader, WhatItHoldsIsBoundedWhateverTheShape) {
  test::TempDir dir;
  const walk::LookAheadBounds bounds{64, 2000};
  // Many folders side by side, folders with many entries each, and a deep chain.
  for (std::size_t i = 0; i < bounds.folders + 100; ++i)
    stdfs::create_directories(dir / ("wide/" + std::to_string(i)));
  for (int f = 0; f < 6; ++f)
    for (std::size_t i = 0; i < bounds.entries * 2 / 3; ++i)
      stdfs::create_directories(dir / ("full/" + std::to_string(f) + "/" + std::to_string(i)));
  std::string chain = "deep";
  for (int depth = 0; depth < 200; ++depth) chain += "/d";
  stdfs::create_directories(dir / chain);
  for (const char* shape : {"wide", "full", "deep"}) {
    SCOPED_TRACE(shape);
    FolderReader reader({}, 16, bounds);
    reader.take({}, (dir / shape).string(), {});
    std::pair<std::size_t, std::size_t> most{0, 0};
    for (int look = 0; look < 100; ++look) {
      const auto held = reader.held();
      most = {std::max(most.first, held.first), std::max(most.second, held.second)};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(most.first, 0u) << "nothing was listed ahead";
    EXPECT_LE(most.first, bounds.folders);
    EXPECT_LE(most.second, bounds.entries);
  }
}

}  // namespace
