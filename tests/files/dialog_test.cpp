// What the native file dialogs are built from and what they answer, apart
// from the windowing toolkit: the choice, the buttons' language and the
// folder they open in.
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "main/file_dialogs.h"

namespace {

using brindle::DialogChoice;

TEST(FileDialog, AcceptedWithoutALocalPathIsNotACancel) {
  const std::string not_local = "Emplacement non pris en charge : choisis un fichier enregistré sur cet ordinateur.";
  struct Case {
    bool accepted;
    const char* local_path;
    DialogChoice choice;
  };
  const std::vector<Case> cases{
      {true, "/home/u/Documents/log.txt", std::optional<std::string>("/home/u/Documents/log.txt")},
      {true, nullptr, std::unexpected(not_local)},  // e.g. sftp://host/log.txt
      {false, nullptr, std::optional<std::string>()},
      {false, "/home/u/stale.txt", std::optional<std::string>()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brindle::dialog_choice(c.accepted, c.local_path), c.choice)
        << c.accepted << " " << (c.local_path ? c.local_path : "(none)");
}

TEST(FileDialog, ButtonsFollowThePageLanguage) {
  struct Case {
    bool save;
    bool french;
    std::string accept, cancel;
  };
  const std::vector<Case> cases{
      {true, true, "Enregistrer", "Annuler"},
      {true, false, "Save", "Cancel"},
      {false, true, "Ouvrir", "Annuler"},
      {false, false, "Open", "Cancel"},
  };
  for (const auto& c : cases) {
    auto b = c.save ? brindle::save_dialog_buttons(c.french) : brindle::open_dialog_buttons(c.french);
    EXPECT_EQ(b.accept, c.accept);
    EXPECT_EQ(b.cancel, c.cancel);
  }
}

class DialogFolder : public brindle::testing::FileCommandTest {};

TEST_F(DialogFolder, DocumentsWhenItExistsElseHome) {
  const std::string home = path("home");
  const std::string documents = path("home/Documents");
  std::filesystem::create_directories(home);
  // Not created yet, or a file of that name: home.
  EXPECT_EQ(brindle::dialog_start_folder(documents.c_str(), home.c_str()), home);
  std::ofstream(documents) << "x";
  EXPECT_EQ(brindle::dialog_start_folder(documents.c_str(), home.c_str()), home);
  std::filesystem::remove(documents);
  std::filesystem::create_directory(documents);
  EXPECT_EQ(brindle::dialog_start_folder(documents.c_str(), home.c_str()), documents);
  // No Documents folder configured.
  EXPECT_EQ(brindle::dialog_start_folder(nullptr, home.c_str()), home);
  EXPECT_EQ(brindle::dialog_start_folder("", home.c_str()), home);
}

}  // namespace
