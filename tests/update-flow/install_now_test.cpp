// Installing at a page's request: the service is asked afresh, the installer staged for
// exactly the offered version is used when there is one, else the offered one is downloaded.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "src/auto_update/install_now.hpp"
#include "tests/update-flow/flow_fixture.hpp"

namespace qel::app::testing {
namespace {

using runtime::updater::testing::read_text;

class InstallNow : public UpdateFlowTest {};

TEST_F(InstallNow, NothingOfferedDoesNothingEvenWithAStagedInstaller) {
  stage("1.5.0");
  offer_nothing();
  // With nothing offered, install_now returns success without ending the process, and the
  // installer staged earlier for 1.5.0 is neither run nor deleted.
  EXPECT_TRUE(install_now(context()));
  EXPECT_EQ(staged_names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                                   "pending-update-1.5.0.exe.minisig"}));
  // Only the manifest path was requested, so the service was asked once and nothing was
  // downloaded.
  EXPECT_EQ(paths(), std::vector<std::string>{std::string(kHostedPath)});
  EXPECT_TRUE(lines().empty());
}

TEST_F(InstallNow, TheInstallerStagedForTheOfferedVersionIsInstalledWithoutDownloading) {
  stage("1.5.0");
  offer("1.5.0");
  // EXPECT_EXIT runs the call in a child process; a started installer ends that child with code 0,
  // so the checks after it look only at what the child left on disk, such as the installer's
  // record file.
  EXPECT_EXIT((void)install_now(context()), ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(appears(record("1.5.0")));
  // The manifest was the only request, so the installer came from the staging folder and not from
  // a download.
  EXPECT_EQ(paths(), std::vector<std::string>{std::string(kHostedPath)});
}

TEST_F(InstallNow, AnotherOfferedVersionIsDownloadedAndTheStagedOneKept) {
  stage("1.5.0");
  offer("1.6.0");
  EXPECT_EXIT((void)install_now(context()), ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(appears(record("1.6.0")));
  // The record holds the version and then each argument the installer received, one per line, with
  // "two words" still a single argument.
  EXPECT_EQ(read_text(record("1.6.0")), "1.6.0\n/P\n/R\n/UPDATE\n/ARGS\nqel:open\ntwo words\n");
  EXPECT_EQ(paths(), (std::vector<std::string>{std::string(kHostedPath), "/files/1.6.0"}));
  // A staged installer for a different version is left where it is.
  EXPECT_TRUE(staged_names().contains("pending-update-1.5.0.exe"));
}

TEST_F(InstallNow, FailuresAnswerTheFirstErrorMet) {
  offer_broken();
  const auto unreachable = install_now(context());
  ASSERT_FALSE(unreachable);
  // The first error met is the failed manifest fetch, and its text is passed on whole.
  EXPECT_TRUE(
      unreachable.error().starts_with("Could not fetch a valid release JSON from the remote: "))
      << unreachable.error();

  // The download is refused.
  offer("1.6.0");
  // The manifest points at /files/missing, which has no route, so the download request gets a 404.
  server_->set_routes({{kHostedPath, answer([&] {
                          json m = manifest("1.6.0");
                          m["url"] = https("/files/missing");
                          return m;
                        }())}});
  const auto refused = install_now(context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Download request failed with status: 404");
}

TEST_F(InstallNow, AnOldReleaseOfferedAsNewerIsDownloadedWithProgressAndRefused) {
  const fs::path old = installer("0.1.20");
  json m = manifest("9.9.9");
  m["url"] = https("/files/old");
  // The signature is genuine but made for 0.1.20, so it does not bind to the offered 9.9.9, and
  // the file is refused only after it has been downloaded.
  m["signature"] = signed_release(old, "0.1.20");
  server_->set_routes({{kHostedPath, answer(m)}, {"/files/old", {{"file", old}}}});
  const auto refused = install_now(context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), runtime::updater::kUnboundSignature);
  // The refused installer was never started, so it wrote no record.
  EXPECT_FALSE(fs::exists(record("0.1.20")));
  // Pages heard how the download went, ending with the whole file.
  const auto size = std::to_string(fs::file_size(old));
  ASSERT_FALSE(progress().empty());
  // The last progress message is JSON whose bytes equal its total, the downloaded file's size.
  EXPECT_EQ(progress().back(), "{\"bytes\":" + size + ",\"total\":" + size + "}");

  // A version at or below the highest one run here is not even downloaded.
  runtime::updater::testing::write_text(staging() / kHighestVersionFile, "9.9.9\n");
  // The routes are set again before the second call; the paths() check below sees only the
  // manifest request that comes after this line.
  server_->set_routes({{kHostedPath, answer(m)}, {"/files/old", {{"file", old}}}});
  const auto below = install_now(context());
  ASSERT_FALSE(below);
  // An offered 9.9.9 equal to the recorded 9.9.9 is refused, and the message names both versions.
  EXPECT_EQ(below.error(),
            "the offered version 9.9.9 is not newer than 9.9.9, which has already run here");
  EXPECT_EQ(paths(), std::vector<std::string>{std::string(kHostedPath)});
}

}  // namespace
}  // namespace qel::app::testing
