/*
 * Pins the exact wording of the alerts, emoji bytes included, so a changed phrase, space or line
 * break fails here. One test covers the duration and end phrases, the other the messages built
 * from them, with and without a host or a planned restart.
 */
#include "alerts/alert_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(AlertTextsTest, DurationsAndEnds) {
  // The cases sit on the edges: 60 is the first value told in minutes, 7380 and 7381 read the same
  // because seconds are dropped beside hours, and -5 is clamped to 0.
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0 detik"},        {12, "12 detik"},          {60, "1 menit"},
      {185, "3 menit 5 detik"}, {3600, "1 jam"},        {7380, "2 jam 3 menit"},
      {7381, "2 jam 3 menit"}, {100800, "1 hari 4 jam"}, {-5, "0 detik"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeDuration(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(describeEnd({1, std::nullopt, 0}), "exit 1");
  EXPECT_EQ(describeEnd({std::nullopt, 9, 0}), "sinyal 9");
}

TEST(AlertTextsTest, AnEndSaysWhatHappenedAndWhere) {
  std::string text = endAlert("vps-3", "Kestrel", {1, std::nullopt, 12}, 4);
  EXPECT_EQ(text,
            "\xE2\x9A\xA0\xEF\xB8\x8F Kestrel berhenti sendiri di vps-3\n"
            "Cara berhenti: exit 1\nLama berjalan: 12 detik\n"
            "Dijalankan ulang otomatis dalam 4 detik.\n");
  EXPECT_NE(endAlert("h", "Osprey", {std::nullopt, 9, 3600}, std::nullopt)
                .find("Tidak dijalankan ulang otomatis."),
            std::string::npos);
  EXPECT_EQ(repeatedEndsAlert("vps-3", "Osprey", 7, 5, {1, std::nullopt, 0}),
            "\xE2\x9A\xA0\xEF\xB8\x8F Osprey berhenti 7 kali dalam 5 menit terakhir di vps-3\n"
            "Terakhir: exit 1 setelah berjalan 0 detik.");
  EXPECT_EQ(silenceAlert("vps-3", "Kestrel", 30, false),
            "\xE2\x8F\xB0 Kestrel tidak mencetak apa pun selama 30 menit di vps-3\n"
            "Masih berjalan; tidak dijalankan ulang otomatis.\n");
  // An empty host must take " di " away with it, leaving no space before the line break.
  EXPECT_EQ(silenceAlert("", "Osprey", 1, true),
            "\xE2\x8F\xB0 Osprey tidak mencetak apa pun selama 1 menit\n"
            "Dihentikan paksa dan dijalankan ulang otomatis.\n");
  EXPECT_EQ(speaksAgainAlert("vps-3", "Kestrel", 42),
            "\xE2\x9C\x85 Kestrel mencetak lagi setelah 42 menit diam di vps-3.");
  EXPECT_EQ(testAlert("vps-3"), "\xE2\x9C\x85 Tes notifikasi dari Kestrel Launcher (vps-3)");
}

}  // namespace
