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
using walk::Listed;

std::vector<std::string> names(const Listed& listed) {
  std::vector<std::string> out;
  for (const fs::Listing::Entry& entry : listed.listing->entries)
    out.push_back(listed.listing->name(entry));
  return out;
}

std::shared_ptr<const walk::Node> top_of(const stdfs::path& path) {
  fs::Result<fs::Folder> folder = fs::Folder::open(path.string().c_str());
  EXPECT_TRUE(folder.ok());
  return walk::Node::top(
      std::make_shared<const fs::Folder>(folder.ok() ? std::move(*folder) : fs::Folder()));
}

TEST(FolderReader, AheadHandsOverWhatTheWalkWouldReadItselfListingEachFolderOnce) {
  test::TempDir dir;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b)
      test::write_file(dir / ("t/" + std::to_string(a) + "/" + std::to_string(b) + "/f.txt"), "f");
  walk::HandleBudget handles(64);
  FolderReader ahead("*", {}, 8, handles);
  FolderReader alone("*", {}, 0, handles);
  const auto top = top_of(dir / "t");
  const Listed first = ahead.take_top(top);
  const Listed first_alone = alone.take_top(top);
  EXPECT_EQ(names(first), names(first_alone));
  // Each folder below, as the walk asks for them, in its order, down two levels.
  std::size_t taken = 1;
  for (std::uint32_t i = 0; i < first.listing->entries.size(); ++i) {
    const Listed below = ahead.take(first, i);
    const Listed below_alone = alone.take(first_alone, i);
    EXPECT_TRUE(below.listing->status.ok()) << below.listing->status.reason;
    EXPECT_EQ(names(below), names(below_alone));
    EXPECT_EQ(below.node->name(), first.listing->name(first.listing->entries[i]));
    for (std::uint32_t j = 0; j < below.listing->entries.size(); ++j) {
      EXPECT_EQ(names(ahead.take(below, j)), names(alone.take(below_alone, j)));
      ++taken;
    }
    ++taken;
  }
  EXPECT_EQ(taken, 1u + 6 + 36);
  // Looking ahead listed no folder more than once, and none the walk did not take.
  EXPECT_EQ(ahead.listings_made(), taken);
}

TEST(FolderReader, AFolderTheWalkListsItselfIsNotListedAgainAhead) {
  // Bounds so small that the listers are held back again and again, and the walk lists many
  // folders itself, before any lister has begun them.
  test::TempDir dir;
  constexpr std::uint32_t wide = 300;
  for (std::uint32_t i = 0; i < wide; ++i)
    test::write_file(dir / ("t/" + std::to_string(1000 + i) + "/f.txt"), "f");
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    walk::HandleBudget handles(64);
    FolderReader reader("*", {}, threads, handles, walk::LookAheadBounds{2, 1 << 16});
    const Listed top = reader.take_top(top_of(dir / "t"));
    ASSERT_EQ(top.listing->entries.size(), wide);
    for (std::uint32_t i = 0; i < wide; ++i) {
      const Listed below = reader.take(top, i);
      EXPECT_EQ(names(below), std::vector<std::string>{"f.txt"});
    }
    EXPECT_EQ(reader.listings_made(), 1u + wide);
    EXPECT_EQ(reader.held().first, 0u);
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
  // The chain has a file in each folder: the walk hands it over before it goes down, and the
  // look-ahead goes down meanwhile (a folder without one is the walk's to list next).
  std::string chain = "deep";
  for (int depth = 0; depth < 200; ++depth) {
    test::write_file(dir / (chain + "/f.txt"), "f");
    chain += "/d";
  }
  for (const char* shape : {"wide", "full", "deep"}) {
    SCOPED_TRACE(shape);
#ifdef _WIN32
    // Windows listings give no size for a folder, so the entries of the folders being listed
    // are known only once they are listed: the bound holds for folders, not for those entries.
    if (std::string(shape) == "full") continue;
#endif
    walk::HandleBudget handles(16);
    FolderReader reader("*", {}, 16, handles, bounds);
    const Listed top = reader.take_top(top_of(dir / shape));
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
