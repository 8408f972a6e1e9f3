/*
 * One thread swaps two settings trees through a TSettingsHolder while four reader threads fetch
 * the current tree and check that its parts belong together. Each ini file pairs a port with a
 * user name, 1001 with u1001 and 2002 with u2002, so a tree mixed from both shows up as a
 * mismatch. Readers only count failures in an atomic; the expectations run on the main thread
 * after the join.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "reportservice/core/settings.h"
#include "tests/support/tempfolder.h"

using namespace kalvora::core;
namespace fs = std::filesystem;

// Reloads run while readers take the current tree: every tree a reader sees is complete
// and consistent, and the server settings do not grow.
TEST(SettingsReload, ReadersNeverSeeAHalfFilledTree) {
  FreeAllSingletons();
  ObserverListInstance();  // as the program does first
  const kalvora::testsupport::TTempFolder temp("kalvora-reload");
  const fs::path folder = temp.Path();
  const fs::path a = folder / "a.ini";
  const fs::path b = folder / "b.ini";
  std::ofstream(a) << "[Settings]\nPort=1001\nUser=u1001\n";
  std::ofstream(b) << "[Settings]\nPort=2002\nUser=u2002\n[Pervala]\nServer=pa\nAdministratör=Anna\n";

  TSettingsHolder holder;
  // The first load comes before the readers start, because the tree of defaults has port 80 and an
  // empty user name and would be counted as bad.
  holder.Reload(a, folder);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::shared_ptr<const TSettings> s = holder.Current();
        const TServerSetting* host = s->FindServerSetting("QS36F");
        if (s->WebSettings == nullptr || s->AnlSettings == nullptr || s->KundSettings == nullptr || host == nullptr ||
            host->Username != "u" + std::to_string(s->WebSettings->Port) || s->ServerSettings->GetCount() > 2 ||
            s->KundSettings->Prefix != "D.") {
          bad.fetch_add(1);
        }
        if (s->FindServerSetting("PADB") != nullptr &&
            (s->PASettings == nullptr || !s->PASettings->IsAdminUser("anna"))) {
          bad.fetch_add(1);
        }
        reads.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) holder.Reload(i % 2 ? a : b, folder);
  // Let the readers see the last tree too.
  const long target = reads.load() + 100;
  while (reads.load() < target) std::this_thread::yield();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // The last reload, i = 199, takes a.ini, which has no Pervala section, so a count of two means
  // that PADB was carried over from b.ini.
  EXPECT_EQ(holder.Current()->ServerSettings->GetCount(), 2);
  FreeAllSingletons();
}
