// The launcher window hosted whole on the headless backend: both instances of TMainForm made
// as the launcher's entry makes them, against a loopback update server, with a small skin of
// the description's sizes and the real string table.
#include "app/main_form.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "app/interface_fonts.h"
#include "app/site_address.h"
#include "app/window_run_view.h"
#include "app/window_shape.h"
#include "core/launcher_folder.h"
#include "core/settings.h"
#include "core/update_signature.h"
#include "os/module_folder.h"
#include "support/client_fixture.h"
#include "support/current_folder.h"
#include "support/recording_shell.h"
#include "support/scripted_dialogs.h"
#include "support/signing_keys.h"
#include "support/temp_folder.h"
#include "support/test_server.h"
#include "support/window_fixture.h"
#include "toolkit/exception.h"
#include "toolkit/headless/headless_window.h"
#include "toolkit/headless/manual_clock.h"
#include "toolkit/log.h"

namespace {

std::u16string Utf16(const std::string& text) { return os::Utf8ToUtf16(text); }

// The second path has a folder and a backslash, so a run has to create the folder data before it
// can write the file, which the tests read back as data/b.dat.
const std::vector<ClientFile> kClient = {{"a.txt", "the first file", 0x20},
                                         {"data\\b.dat", std::string(5000, 'b'), 0x30}};

// Joins the compressed contents in list order with nothing between them, the body handed to
// ClientRoutes as the server's reply. A test passes just the files it expects to be fetched, so a
// list of one stands for a single repair.
std::string Streams(const std::vector<ClientFile>& files) {
  std::string body;
  for (const ClientFile& f : files) body += Compressed(f.content);
  return body;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing download shows up as a failed comparison.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The image on the button at this moment, whatever its state. The tests dereference the pointer
// and compare contents with a pack image, not addresses.
const TPngImage* Shown(const TImgBtn& button) { return button.Picture().Png(); }

class WindowPair : public testing::Test {
 protected:
  // The member here is built from game's path, so game has to stay declared before it. Relative
  // names such as "a.txt" in the tests rely on that folder being current.
  WindowPair() : here(std::filesystem::path(game.Path())) {
    SetLauncherFolder(game.Path());
    ProcessSettings() = Settings();  // as at the start of a process
  }
  // The forms go first, while the dialogs, shell and skin they may still use exist; members are
  // destroyed after this body, in reverse order of declaration. The two globals would otherwise
  // point at destroyed forms when the next test starts.
  ~WindowPair() override {
    app.DestroyForms();
    MainForm = nullptr;
    MainFormFG = nullptr;
    SetLauncherFolder(u"");
    ClearResources();
  }

  // Settings in which just the server address varies. The title and the game's relative path come
  // back in later checks: in the caption, the shortcut and the command line that starts the game.
  SettingsTexts Stamped(const std::string& address) const {
    return {u"", Utf16(address), u"Valdren World", u"0", u"0", u"system\\game.exe"};
  }

  // Both windows, as the launcher's entry makes them.
  void Open(const SettingsTexts& settings) {
    // The resources must be in place before the forms are made, because creating a form already
    // reads the settings and the images.
    skin.Install(settings);
    // Taken before the forms exist, so the time since then is at least the age of any button
    // timer. The paint test uses it as an upper bound.
    created_at = ManualClockNow();
    // The order matters: the first form becomes the application's main form, and the second is
    // made with that form's window as its owner.
    CreateForm(MainForm);
    CreateForm(MainFormFG);
  }
  void Open(const TestServer& server) { Open(Stamped(server.BaseUrl())); }

  // The worker's run, and the frame after it in which the window shows its last changes.
  void FinishWorker() {
    // Waiting alone is not enough. The clock is manual, so the labels and buttons keep their old
    // look until the frame timer is advanced as well.
    MainFormFG->worker->WaitFor();
    AdvanceTimers(WindowRunView::kFrameMilliseconds);
  }

  // An unknown number gives an empty image, so a wrong number in a test fails the comparison with
  // a real picture instead of crashing.
  TPngImage PackImage(int32_t number) const {
    for (const auto& [n, image] : skin.pack)
      if (n == number) return image;
    return {};
  }

  // The game's executable where the stamped settings name it, as a delivery leaves it.
  void InstallGame() {
    std::filesystem::create_directory("system");
    std::ofstream("system/game.exe", std::ios::binary) << "the game";
  }

  // Takes window coordinates and adds the form's position, since a hit-test message carries screen
  // coordinates: with the form at 222, 212 the point 250, 325 is sent as 472, 537. The result
  // starts at 0, so a message nobody answers reads as 0.
  TMessage HitTest(TMainForm& form, int32_t x, int32_t y) {
    TMessage message{kWmNcHitTest, 0, PointParam(form.Left() + x, form.Top() + y), 0};
    form.Dispatch(message);
    return message;
  }

  // A key's press as the system sends it to the window with the focus; `held` marks a repeat.
  void PressKey(TMainForm& form, uint16_t key, bool held = false) {
    TMessage message{kWmKeyDown, key, held ? intptr_t{1} << 30 : 1, 0};
    form.Dispatch(message);
  }

  TempFolder game;
  CurrentFolder here;
  ScriptedDialogs dialogs;
  RecordingShell shell;
  SkinFixture skin;
  TApplication app;
  uint64_t created_at = 0;
};

TEST_F(WindowPair, StartUpMakesBothWindowsAndTheWorkerBringsTheClientUpToDate) {
  TestServer server(ClientRoutes(kClient, Streams(kClient)));
  Open(server);

  // The background window: settings, shortcut, the layered image, no controls.
  HeadlessWindow& back = HeadlessWindowOf(*MainForm);
  EXPECT_EQ(app.MainForm(), MainForm);
  EXPECT_TRUE(back.Params().taskbarButton);
  EXPECT_EQ(back.Params().className, u"TMainForm");
  EXPECT_EQ(back.Params().caption, u"Valdren World");
  EXPECT_EQ(MainForm->BoundsRect(), (TRect{222, 212, 222 + 835, 212 + 600}));  // centred
  EXPECT_EQ(MainForm->ControlCount(), 0u);
  ASSERT_EQ(back.LayeredUpdates(), 1);
  EXPECT_EQ(*back.LayeredPixels(), PremultipliedPixels(skin.background));
  ASSERT_EQ(shell.shortcuts.size(), 1u);
  EXPECT_EQ(shell.shortcuts[0].path, u"C:\\Users\\player\\Desktop\\Valdren World.lnk");
  EXPECT_EQ(shell.shortcuts[0].target, os::ModulePath());
  EXPECT_EQ(shell.shortcuts[0].workingFolder, game.Path());
  EXPECT_EQ(shell.shortcuts[0].description, u"Play Valdren World");

  // The foreground window: owned by the background window, every control, colour-keyed white.
  HeadlessWindow& front = HeadlessWindowOf(*MainFormFG);
  EXPECT_EQ(front.Params().owner, &back);
  EXPECT_FALSE(front.Params().taskbarButton);
  EXPECT_EQ(MainFormFG->BoundsRect(), MainForm->BoundsRect());
  ASSERT_EQ(MainFormFG->ControlCount(), 18u);
  EXPECT_EQ(MainFormFG->Control(0), MainFormFG->background);
  EXPECT_EQ(MainFormFG->Control(17), MainFormFG->Panel1);
  EXPECT_EQ(front.ColorKey(), (TColor{255, 255, 255, 255}));
  EXPECT_GT(front.ZOrder(), back.ZOrder());
  EXPECT_TRUE(front.Shown());
  EXPECT_EQ(shell.fonts, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(shell.taskbarFor, MainForm);
  ASSERT_NE(shell.taskbar, nullptr);
  EXPECT_EQ(shell.taskbar->states.front(), TaskbarProgress::State::NoProgress);

  // Before the worker's first change: text 1 in the language's font, both buttons disabled
  // and showing their disabled pictures.
  EXPECT_EQ(MainFormFG->lblStatus->Caption(), u"Checking files, please wait...");
  for (TLabel* label : {MainFormFG->lblStatus, MainFormFG->downloadStatus, MainFormFG->speedStatus})
    EXPECT_EQ(label->Font().name, u"Quattrocento");
  EXPECT_FALSE(MainFormFG->StartBtn->Enabled());
  EXPECT_FALSE(MainFormFG->FullCheckBtn->Enabled());
  EXPECT_EQ(*Shown(*MainFormFG->StartBtn), PackImage(53));
  EXPECT_EQ(*Shown(*MainFormFG->FullCheckBtn), PackImage(50));

  // Each status the worker set, in order, in the log; the window shows the last, and keeps no
  // path beside a status without one.
  std::vector<std::u16string> statuses;
  SetLogSink([&statuses](std::u16string_view line) {
    if (line.starts_with(u"status ")) statuses.emplace_back(line);
  });
  FinishWorker();
  SetLogSink(nullptr);
  // The status line names a file whose bytes arrive: one of the two.
  EXPECT_NE(std::find_if(statuses.begin(), statuses.end(),
                         [](const std::u16string& status) {
                           return status == u"status -4 Downloading a.txt" ||
                                  status == u"status -4 Downloading data\\b.dat";
                         }),
            statuses.end());
  EXPECT_EQ(statuses.back(), u"status 6 Download complete, You may start the game");
  EXPECT_EQ(MainFormFG->statusArgument, u"");
  EXPECT_TRUE(dialogs.Boxes().empty());
  EXPECT_EQ(MainFormFG->lblStatus->Caption(), u"Download complete, You may start the game");
  EXPECT_TRUE(MainFormFG->StartBtn->Enabled());
  EXPECT_TRUE(MainFormFG->FullCheckBtn->Enabled());
  EXPECT_EQ(ReadFile("a.txt"), "the first file");
  EXPECT_EQ(ReadFile("data/b.dat"), std::string(5000, 'b'));
  EXPECT_EQ(MainFormFG->total_progress->Position(), MainFormFG->total_progress->Max());
}

// Each member of the window with the name of the control it must hold.
std::vector<std::pair<const TControl*, std::u16string>> NamedMembers(const TMainForm& form) {
  return {{form.background, u"background"},
          {form.file_progress, u"file_progress"},
          {form.CloseBtn, u"CloseBtn"},
          {form.total_progress, u"total_progress"},
          {form.MinBtn, u"MinBtn"},
          {form.WebsiteBtn, u"WebsiteBtn"},
          {form.ForumBtn, u"ForumBtn"},
          {form.FbBtn, u"FbBtn"},
          {form.CpBtn, u"CpBtn"},
          {form.downloadStatus, u"downloadStatus"},
          {form.StartBtn, u"StartBtn"},
          {form.FullCheckBtn, u"FullCheckBtn"},
          {form.lblStatus, u"lblStatus"},
          {form.engBtn, u"engBtn"},
          {form.secondlangBtn, u"secondlangBtn"},
          {form.speedStatus, u"speedStatus"},
          {form.LbBtn, u"LbBtn"},
          {form.Panel1, u"Panel1"}};
}

std::u16string BindError(TMainForm& form) {
  try {
    form.BindControls();
  } catch (const Exception& error) {
    return error.Message();
  }
  return u"";
}

// A control put before all others (every index after it shifts) and the controls then in
// reverse order: each member still holds the control of its name. A member's control missing,
// named twice or of another type is refused, naming it.
TEST_F(WindowPair, ControlsAreBoundByTheirNamesWhateverTheirOrder) {
  skin.Install(Stamped("http://127.0.0.1:9/"));
  {
    TMainForm form;
    form.SendToBack(form.AddControl<TImgBtn>(u"InsertedBtn"));
    for (size_t i = 0; i < form.ControlCount(); ++i) form.SendToBack(form.Control(i));
    ASSERT_EQ(form.Control(0)->Name(), u"Panel1");
    ASSERT_EQ(form.Control(18)->Name(), u"InsertedBtn");
    form.BindControls();
    for (const auto& [member, name] : NamedMembers(form)) {
      ASSERT_NE(member, nullptr) << os::Utf16ToUtf8(name);
      EXPECT_EQ(member->Name(), name);
    }
  }

  const std::vector<std::pair<std::function<void(TMainForm&)>, std::u16string>> refused = {
      {[](TMainForm& form) { form.CloseBtn->SetName(u"CloseButton"); },
       u"The window description has no control named \"CloseBtn\""},
      {[](TMainForm& form) { form.AddControl<TImgBtn>(u"CloseBtn"); },
       u"The window description has two controls named \"CloseBtn\""},
      {[](TMainForm& form) {
         form.CloseBtn->SetName(u"CloseButton");
         form.AddControl<TLabel>(u"CloseBtn");
       },
       u"The window description's control \"CloseBtn\" is not of the type its member needs"},
  };
  for (const auto& [change, message] : refused) {
    SCOPED_TRACE(os::Utf16ToUtf8(message));
    TMainForm form;
    change(form);
    EXPECT_EQ(BindError(form), message);
  }
}

// Checks single points of the window's shape instead of the whole region. A point outside the
// region belongs to whatever window lies behind, here the background window.
TEST_F(WindowPair, ForegroundRegionIsTheVisibleControlsWithClearPixelsCut) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  ASSERT_TRUE(HeadlessWindowOf(*MainFormFG).Region());
  const TRegion& region = *HeadlessWindowOf(*MainFormFG).Region();
  // The region given to the system must be the one the form computes for itself; the point checks
  // below then hold for both.
  EXPECT_EQ(region, *MainFormFG->WindowRegion());
  struct Point {
    const char* what;
    int32_t x, y;
    bool inside;
  };
  // Hidden controls are not treated alike: Panel1 counts although it is hidden, while the hidden
  // buttons do not. The window is 835 wide, so 834 is its last column. Buttons are cut by the
  // picture they show now, which is why the start button is probed with its disabled picture.
  const Point points[] = {
      {"hidden Panel1, clipped by the window's edge", 834, 28, true},
      {"Panel1's first pixel", 802, 8, true},
      {"hidden ForumBtn", 420, 40, false},
      {"hidden engBtn", 810, 58, false},
      {"CloseBtn's clear corner pixel", 757, 89, false},
      {"inside CloseBtn", 770, 100, true},
      {"StartBtn's clear border (its disabled picture)", 375, 406, false},
      {"inside StartBtn", 470, 420, true},
      {"lblStatus", 250, 325, true},
      {"file_progress", 300, 340, true},
      {"FullCheckBtn", 740, 360, true},
      {"background only", 100, 500, false},
  };
  for (const Point& p : points) EXPECT_EQ(region.Contains(p.x, p.y), p.inside) << p.what;
}

// Covers both outcomes of a hit test: the code returned to the system, where the caption code
// makes it drag the window, and dragFromForeground, which records which window of the pair the
// drag began on.
TEST_F(WindowPair, HitTestDragsOnLabelsAndBarsAndEverywhereOnTheBackground) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  struct Case {
    const char* what;
    bool foreground;
    int32_t x, y;
    intptr_t result;
    bool drag;
  };
  // The point 100, 500 answers as client area in the foreground, but it lies outside that window's
  // region. On screen the press reaches the background window, which answers as a caption
  // everywhere and so can be dragged there.
  const Case cases[] = {
      {"lblStatus", true, 250, 325, kHtCaption, true},
      {"downloadStatus", true, 690, 385, kHtCaption, true},
      {"speedStatus", true, 250, 385, kHtCaption, true},
      {"file_progress", true, 300, 340, kHtCaption, true},
      {"total_progress", true, 300, 365, kHtCaption, true},
      {"StartBtn", true, 470, 420, kHtClient, false},
      {"CloseBtn", true, 770, 100, kHtClient, false},
      {"background image in the foreground", true, 100, 500, kHtClient, false},
      {"background window", false, 250, 325, kHtCaption, false},
      {"background window elsewhere", false, 5, 5, kHtCaption, false},
  };
  for (const Case& c : cases) {
    // The flag is preset to the opposite of the expected value, so a handler that forgets to write
    // it fails the case instead of passing on what the previous case left behind.
    dragFromForeground = !c.drag;
    const TMessage answer = HitTest(c.foreground ? *MainFormFG : *MainForm, c.x, c.y);
    EXPECT_EQ(answer.Result, c.result) << c.what;
    EXPECT_EQ(dragFromForeground, c.drag) << c.what;
  }
  MainFormFG->SetEnabled(false);
  // An enabled window would clear the flag for this point on the start button, so finding it still
  // true shows that the disabled one returned early.
  dragFromForeground = true;
  EXPECT_EQ(HitTest(*MainFormFG, 470, 420).Result, 0);
  EXPECT_TRUE(dragFromForeground);  // untouched by a disabled window

  // The mask is in the window's own coordinates, not the screen's. On row 322 it starts at column
  // 243, the left edge of lblStatus, and a negative coordinate is simply outside.
  const TRegion& mask = MainFormFG->hitMask;
  EXPECT_TRUE(mask.Contains(243, 322));
  EXPECT_FALSE(mask.Contains(242, 322));
  EXPECT_TRUE(mask.Contains(695, 381));
  EXPECT_FALSE(mask.Contains(470, 420));
  EXPECT_FALSE(mask.Contains(-1, 322));
}

// The hit test decides who leads and the system's move then carries the partner. Each move is
// therefore preceded by a press, as it would be with a real mouse.
TEST_F(WindowPair, EitherWindowMovedByADragTakesItsPartnerAlong) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  HeadlessWindow& back = HeadlessWindowOf(*MainForm);
  HeadlessWindow& front = HeadlessWindowOf(*MainFormFG);

  HitTest(*MainFormFG, 250, 325);  // press on lblStatus: the foreground is dragged
  front.SystemMove(300, 200);
  EXPECT_EQ(MainForm->Left(), 300);
  EXPECT_EQ(MainForm->Top(), 200);
  EXPECT_GT(front.ZOrder(), back.ZOrder());  // the background's own move put it back on top

  // This press turns dragFromForeground off again. The earlier press on lblStatus had left it on,
  // which would name the wrong window as the leader.
  HitTest(*MainForm, 5, 5);  // press on the background window
  back.SystemMove(120, 80);
  EXPECT_EQ(MainFormFG->Left(), 120);
  EXPECT_EQ(MainFormFG->Top(), 80);
  EXPECT_GT(front.ZOrder(), back.ZOrder());

  HitTest(*MainFormFG, 470, 420);  // a press on a button drags nothing
  // The foreground moves alone to 10, 10 because the press on the button cleared the flag, while
  // the background stays at 120. The last check below starts from this 10.
  front.SystemMove(10, 10);
  EXPECT_EQ(MainForm->Left(), 120);

  // The flag is off from the button press, the same value with which the background carried its
  // partner above. Only the disabled state differs now, and the foreground stays at 10.
  MainForm->SetEnabled(false);
  HitTest(*MainForm, 5, 5);
  back.SystemMove(50, 50);
  EXPECT_EQ(MainFormFG->Left(), 10);
}

TEST_F(WindowPair, ApplyLanguageKeepsCaptionAndFontsForKeyZeroAndJoinsTheArgument) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  FinishWorker();
  TMainForm& form = *MainFormFG;

  form.lblStatus->SetTag(0);
  form.lblStatus->SetCaption(u"as it was");
  form.lblStatus->SetFontName(u"Kept");
  form.languageBase = 100;
  form.ApplyLanguage(u"");
  EXPECT_EQ(form.lblStatus->Caption(), u"as it was");
  EXPECT_EQ(form.lblStatus->Font().name, u"Kept");
  EXPECT_EQ(form.languageTable.Snapshot()->size(), 18u);
  EXPECT_EQ(form.languageTable.Text(3), u"لم يتم تحديث الملفات");
  EXPECT_EQ(form.StartBtn->DisPict().Png()->Width(), 201u);
  EXPECT_EQ(*form.StartBtn->DisPict().Png(), PackImage(153));
  EXPECT_EQ(*Shown(*form.StartBtn), PackImage(154));  // enabled: its up picture is shown

  form.languageBase = 0;
  form.lblStatus->SetTag(-4);
  form.ApplyLanguage(u"data\\maps\\x.pak");
  EXPECT_EQ(form.lblStatus->Caption(), u"Downloading data\\maps\\x.pak");
  EXPECT_EQ(form.speedStatus->Font().name, u"Quattrocento");

  form.StartBtn->SetEnabled(false);
  form.ApplyLanguage(u"");
  EXPECT_EQ(*Shown(*form.StartBtn), PackImage(53));
}

TEST_F(WindowPair, ALanguageBlockEndsAtItsFirstGap) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  FinishWorker();
  // An empty string counts as the end of the block. With 106 emptied, the strings 100 to 105
  // remain, which makes six entries, and key 3 is still among them.
  SetResourceString(106, u"");
  MainFormFG->languageBase = 100;
  MainFormFG->lblStatus->SetTag(3);
  MainFormFG->ApplyLanguage(u"");
  EXPECT_EQ(MainFormFG->languageTable.Snapshot()->size(), 6u);
  EXPECT_EQ(MainFormFG->lblStatus->Caption(), u"لم يتم تحديث الملفات");
  EXPECT_EQ(MainFormFG->lblStatus->Font().name, u"DejaVu Sans");
}

// The path is kept in statusArgument and joined anew to the text of the chosen language. It is not
// cut out of the old caption, so the word order of a language does not matter.
TEST_F(WindowPair, LanguageSwitchCarriesThePathOverInBothDirections) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  FinishWorker();
  TMainForm& form = *MainFormFG;
  const std::u16string path = u"data\\Maps\\world map.pak";
  // Sets by hand what a download in progress leaves behind. Tag, caption and argument have to
  // agree, as the switch rebuilds the caption from the tag and the argument.
  form.lblStatus->SetTag(-4);
  form.lblStatus->SetCaption(u"Downloading " + path);
  form.statusArgument = path;

  form.secondlangBtnClick(form.secondlangBtn);
  EXPECT_EQ(form.languageBase, 100);
  // The second language's text holds "%s": the path takes its place.
  EXPECT_EQ(form.lblStatus->Caption(), u"تحميل " + path);
  form.secondlangBtnClick(form.secondlangBtn);  // the language in use: nothing changes
  EXPECT_EQ(form.lblStatus->Caption(), u"تحميل " + path);
  form.engBtnClick(form.engBtn);
  EXPECT_EQ(form.languageBase, 0);
  EXPECT_EQ(form.lblStatus->Caption(), u"Downloading " + path);
}

// Font text has the form resource name, bar, family name, split at the first bar. Ending the
// process appears here as a ProcessExit exception, which lets one test go through several fatal
// cases.
TEST_F(WindowPair, FontFailuresShowTheFailedStepAndEndWithExitCodeOne) {
  struct Case {
    const char* what;
    std::u16string fontText;
    bool accept;
    std::u16string caption;
  };
  const Case cases[] = {
      {"no \"|\": no resource name", u"Quattrocento", true, u"FindResource"},
      {"unknown resource", u"Missing|Quattrocento", true, u"FindResource"},
      {"font refused", u"Quattrocento|Quattrocento", false, u"AddFontMemResourceEx"},
  };
  for (const Case& c : cases) {
    // Installed anew for each case, because the case before has overwritten string 0. No window is
    // made here, so no worker contacts the address.
    skin.Install(Stamped("http://127.0.0.1:1/"));
    SetResourceString(0, c.fontText);
    shell.acceptFonts = c.accept;
    const size_t boxes = dialogs.Boxes().size();
    try {
      RegisterInterfaceFonts();
      ADD_FAILURE() << c.what << ": no exit";
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.code, 1) << c.what;
    }
    ASSERT_EQ(dialogs.Boxes().size(), boxes + 1) << c.what;
    EXPECT_EQ(dialogs.Boxes().back().text, u"Failure") << c.what;
    EXPECT_EQ(dialogs.Boxes().back().caption, c.caption) << c.what;
    EXPECT_TRUE(app.Terminated()) << c.what;
  }
  // Without a bar the whole text is the family name. With several, "A|B|C" gives resource "A" and
  // family "B|C", as only the first bar separates.
  EXPECT_EQ(FontFamilyName(u"Quattrocento"), u"Quattrocento");
  EXPECT_EQ(FontResourceName(u"A|B|C"), u"A");
  EXPECT_EQ(FontFamilyName(u"A|B|C"), u"B|C");
}

TEST_F(WindowPair, StartButtonStartsTheGameWithTheTimeAndClosesTheLauncher) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  FinishWorker();
  InstallGame();
  MainFormFG->StartBtnClick(MainFormFG->StartBtn);
  const std::u16string game_file = game.Path() + u"system\\game.exe";
  EXPECT_EQ(shell.checkedModules, std::vector<std::u16string>{game_file});
  EXPECT_EQ(shell.started, std::vector<std::u16string>{u"\"" + game_file + u"\" 1700000000"});
  EXPECT_TRUE(app.Terminated());  // the process ends and takes the windows with it

  shell.moduleLoaded = true;  // the game is loaded in the launcher's own process
  MainFormFG->StartBtnClick(MainFormFG->StartBtn);
  EXPECT_EQ(shell.started.size(), 1u);
}

// A handheld's A button sends Enter: in either window of the pair it does what a click on PLAY
// does, and nothing while PLAY is disabled during the run; a held key starts nothing more. Esc
// minimises the pair as the minimise button does.
TEST_F(WindowPair, EnterClicksAnEnabledPlayAndEscMinimises) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  ASSERT_FALSE(MainFormFG->StartBtn->Enabled());  // the run is under way
  for (TMainForm* form : {MainFormFG, MainForm}) PressKey(*form, kVkReturn);
  EXPECT_TRUE(shell.started.empty());
  EXPECT_FALSE(app.Terminated());

  PressKey(*MainFormFG, kVkEscape);
  EXPECT_FALSE(HeadlessWindowOf(*MainForm).Shown());
  EXPECT_FALSE(HeadlessWindowOf(*MainFormFG).Shown());
  HeadlessWindowOf(*MainForm).Restore();

  FinishWorker();
  InstallGame();
  ASSERT_TRUE(MainFormFG->StartBtn->Enabled());
  PressKey(*MainFormFG, kVkReturn, /*held=*/true);
  EXPECT_TRUE(shell.started.empty());
  PressKey(*MainForm, kVkReturn);
  const std::u16string game_file = game.Path() + u"system\\game.exe";
  EXPECT_EQ(shell.started, std::vector<std::u16string>{u"\"" + game_file + u"\" 1700000000"});
  EXPECT_TRUE(app.Terminated());
}

TEST_F(WindowPair, AGameThatCannotStartIsNamedAndTheLauncherStays) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  FinishWorker();
  InstallGame();
  shell.startFailure = u"The system cannot find the file specified.";
  MainFormFG->StartBtnClick(MainFormFG->StartBtn);

  ASSERT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_EQ(dialogs.Boxes()[0].text,
            game.Path() + u"system\\game.exe\nThe system cannot find the file specified.");
  EXPECT_EQ(dialogs.Boxes()[0].caption, u"Unable to start the game");
  EXPECT_EQ(dialogs.Boxes()[0].icon, MessageIcon::Error);
  EXPECT_FALSE(app.Terminated());
  EXPECT_TRUE(MainFormFG->StartBtn->Enabled());
}

// A first install that never got through leaves no game to start: PLAY says so in the window's
// language instead of handing the system a file it cannot find.
TEST_F(WindowPair, PlayBeforeTheGameIsInstalledSaysSoInTheWindowsLanguage) {
  TestServer server(R"({"/files.xml": {"status": 404, "body": "Not found"}})");
  Open(server);
  FinishWorker();
  ASSERT_EQ(dialogs.Boxes().size(), 1u);  // the failed list's
  EXPECT_TRUE(MainFormFG->StartBtn->Enabled());
  const auto table = StringTable();
  for (const int32_t base : {0, 100}) {
    MainFormFG->languageBase = base;
    MainFormFG->StartBtnClick(MainFormFG->StartBtn);
    const MessageBoxRequest box = dialogs.Boxes().back();
    EXPECT_EQ(box.caption, table.at(base + 29)) << base;
    EXPECT_EQ(box.text, table.at(base + 30)) << base;
    EXPECT_EQ(box.icon, MessageIcon::Information);
  }
  EXPECT_EQ(table.at(30),
            u"The game is not installed yet. Press CHECK to download it, then PLAY to start it.");
  EXPECT_EQ(dialogs.Boxes().size(), 3u);
  EXPECT_TRUE(shell.started.empty());
  EXPECT_FALSE(app.Terminated());
  EXPECT_TRUE(MainFormFG->StartBtn->Enabled());
}

TEST_F(WindowPair, WebButtonsOpenTheSiteCloseEndsAtOnceMinimiseTakesBoth) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  TMainForm& form = *MainFormFG;
  form.WebsiteBtnClick(form.WebsiteBtn);
  form.FbBtnClick(form.FbBtn);
  form.CpBtnClick(form.CpBtn);
  form.LbBtnClick(form.LbBtn);
  form.ForumBtnClick(form.ForumBtn);  // no forum address: nothing goes to the shell
  const std::u16string site = SiteAddress();
  // The page names are joined straight to the site address with no slash put between. Four entries
  // for five clicks show that the forum button passed nothing on.
  EXPECT_EQ(shell.opened, (std::vector<std::u16string>{site, site + u"facebook/",
                                                       site + u"discord/", site + u"youtube/"}));

  form.MinBtnClick(form.MinBtn);
  EXPECT_FALSE(HeadlessWindowOf(*MainForm).Shown());
  EXPECT_FALSE(HeadlessWindowOf(form).Shown());
  // The restore comes through the background window, the one with the taskbar button. It has to
  // bring the foreground back too, and above it.
  HeadlessWindowOf(*MainForm).Restore();
  EXPECT_TRUE(HeadlessWindowOf(form).Shown());
  EXPECT_GT(HeadlessWindowOf(form).ZOrder(), HeadlessWindowOf(*MainForm).ZOrder());

  // During the worker's run: the process ends with 0, nothing waits for the worker.
  EXPECT_FALSE(form.worker->Finished());
  try {
    form.CloseBtnClick(form.CloseBtn);
    ADD_FAILURE() << "no exit";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
}

TEST_F(WindowPair, FullCheckDisablesBothButtonsAndRepairsADamagedFile) {
  // The client is in place already; the server's batch reply holds the one stream to repair.
  std::filesystem::create_directory("data");
  // Written before Open so that the first run finds both files complete. The one stream in the
  // reply is then left for the repair.
  std::ofstream("a.txt", std::ios::binary) << kClient[0].content;
  std::ofstream("data/b.dat", std::ios::binary) << kClient[1].content;
  TestServer server(ClientRoutes(kClient, Streams({kClient[0]})));
  Open(server);
  FinishWorker();
  EXPECT_EQ(MainFormFG->lblStatus->Caption(), u"All files are up to date, You may start the game");
  {
    std::ofstream damaged("a.txt", std::ios::binary);
    damaged << "THE FIRST FILE";  // same size, other bytes: only hashing sees it
  }
  TMainForm& form = *MainFormFG;
  // Kept for comparison and not dereferenced, since the click may already have destroyed the
  // worker it points to.
  const TDownloaderThread* first = form.worker.get();
  form.FullCheckBtnClick(form.FullCheckBtn);
  // The buttons are disabled by the click itself, before any timer advance, so a second click
  // cannot start another run meanwhile.
  EXPECT_FALSE(form.StartBtn->Enabled());
  EXPECT_FALSE(form.FullCheckBtn->Enabled());
  EXPECT_NE(form.worker.get(), first);
  FinishWorker();
  EXPECT_EQ(ReadFile("a.txt"), "the first file");
  EXPECT_EQ(form.lblStatus->Caption(), u"Download complete, You may start the game");
  EXPECT_TRUE(form.StartBtn->Enabled());
}

// Before a page is shown the browser may navigate itself. Afterwards the navigations tried here
// are cancelled, and http and https addresses go to the shell instead.
TEST_F(WindowPair, NewsBrowserHandsOnlyWebLinksToTheShellOnceAPageIsShown) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  TMainForm& form = *MainFormFG;
  TNewsBrowser& browser = *form.browser;
  EXPECT_FALSE(browser.Visible());
  EXPECT_EQ(browser.BoundsRect(), form.Panel1->BoundsRect());

  bool cancel = false;
  browser.OnBeforeNavigate2(&browser, u"https://news.example/", cancel);
  EXPECT_FALSE(cancel);  // no page yet: the browser navigates
  // Ready state 3 means the page is still interactive but loading, and 4 means complete. The
  // browser, which shares Panel1's rectangle, is shown at 4 and not before.
  browser.OnDocumentComplete(&browser, 3);
  EXPECT_FALSE(form.newsLoaded);
  browser.OnDocumentComplete(&browser, 4);
  EXPECT_TRUE(form.newsLoaded);
  EXPECT_TRUE(browser.Visible());
  EXPECT_EQ(form.Control(0), form.Panel1);  // sent to the back

  for (const char16_t* address : {u"https://news.example/a", u"HTTP://news.example/b",
                                  u"file:///C:/Windows/system32/calc.exe", u"javascript:x"}) {
    // Reset for each address, because a true left by the one before would hide a handler that
    // forgot to cancel.
    cancel = false;
    browser.OnBeforeNavigate2(&browser, address, cancel);
    EXPECT_TRUE(cancel);
  }
  // The scheme is matched without regard to case, so "HTTP:" passes. The file and script addresses
  // are cancelled but must not reach the shell, which could run them.
  EXPECT_EQ(shell.opened,
            (std::vector<std::u16string>{u"https://news.example/a", u"HTTP://news.example/b"}));

  browser.SetLocationURL(u"https://news.example/a");
  cancel = false;
  browser.OnNewWindow2(&browser, cancel);
  EXPECT_TRUE(cancel);
  ASSERT_FALSE(dialogs.Boxes().empty());
  EXPECT_EQ(dialogs.Boxes().back().caption, u"NewWindow2");
  EXPECT_EQ(dialogs.Boxes().back().text, u"https://news.example/a");
}

TEST_F(WindowPair, PaintShowsTheSkinAndAnAnimationFrameRepaintsOnlyTheStartButton) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  FinishWorker();
  TMainForm& form = *MainFormFG;
  HeadlessWindow& window = HeadlessWindowOf(form);
  window.PaintInvalid();
  const TBitmap& back = form.BackBuffer();
  // The back buffer is opaque, so the expected colour takes red, green and blue from the image and
  // an alpha of 255.
  const auto image_at = [&](const TPngImage& image, uint32_t x, uint32_t y) {
    const auto p = image.Pixel(x, y);
    return TColor{p[0], p[1], p[2], 255};
  };
  // White is the window's colour key, so pixels left white show nothing of the foreground window.
  EXPECT_EQ(back.Pixel(100, 500), (TColor{255, 255, 255, 255}));         // outside the region
  EXPECT_EQ(back.Pixel(250, 325), image_at(skin.background, 250, 325));  // under a label
  EXPECT_EQ(back.Pixel(757, 89), (TColor{255, 255, 255, 255}));          // a cut pixel of CloseBtn

  ASSERT_LT(ManualClockNow() - created_at, 500u);  // no still button's one-second tick due
  AdvanceTimers(30);
  window.PaintInvalid();  // the first frame after enabling: the whole strip shrinks to a frame
  const TRect start = form.StartBtn->BoundsRect();
  EXPECT_EQ(start, (TRect{375, 406, 576, 446}));
  // A copy of the buffer, whereas back is a reference to the live one. Comparing the two after the
  // next paint shows what that paint changed.
  const TBitmap before = back;
  AdvanceTimers(30);
  ASSERT_FALSE(window.Invalid().empty());
  // An area whose intersection with the button is the area itself lies wholly inside the button.
  for (const TRect& area : window.Invalid()) EXPECT_EQ(Intersect(area, start), area);
  window.PaintInvalid();
  EXPECT_EQ(window.Painted(), std::vector<TRect>{start});
  bool frame_changed = false;
  for (uint32_t y = 0; y < back.Height(); ++y) {
    for (uint32_t x = 0; x < back.Width(); ++x) {
      // Tests the pixel as a rectangle of one by one. Right and bottom edges are exclusive: 375,
      // 406 is inside, while column 576 gives an empty intersection and is outside.
      const bool inside =
          Intersect(start, {static_cast<int32_t>(x), static_cast<int32_t>(y),
                            static_cast<int32_t>(x) + 1, static_cast<int32_t>(y) + 1}) ==
          TRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x) + 1,
                static_cast<int32_t>(y) + 1};
      if (!inside) {
        ASSERT_EQ(back.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
      } else if (back.Pixel(x, y) != before.Pixel(x, y)) {
        frame_changed = true;
      }
    }
  }
  // Without this a paint that drew nothing would pass, because no pixel outside the button would
  // have changed either.
  EXPECT_TRUE(frame_changed);
  EXPECT_TRUE(dialogs.Boxes().empty());  // no strip was cut against the strip's own size
}

TEST_F(WindowPair, MouseRoutingHoverPressCaptureAndClick) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  TMainForm& form = *MainFormFG;
  TImgBtn& site = *form.WebsiteBtn;
  form.RouteMouseMove(320, 230);
  EXPECT_EQ(site.State(), TImgBtn::kOver);
  // The press captures the mouse, so later moves and the release go to this button wherever the
  // pointer is. A click needs the release over the button too, though not on the same pixel.
  form.RouteButtonDown(TMouseButton::mbLeft, 320, 230);
  EXPECT_EQ(site.State(), TImgBtn::kDown);
  EXPECT_TRUE(HeadlessWindowOf(form).Captured());
  form.RouteMouseMove(100, 500);  // captured: the button keeps its press
  EXPECT_EQ(site.State(), TImgBtn::kDown);
  form.RouteButtonUp(TMouseButton::mbLeft, 100, 500);  // released elsewhere: no click
  EXPECT_FALSE(HeadlessWindowOf(form).Captured());
  EXPECT_TRUE(shell.opened.empty());
  form.RouteButtonDown(TMouseButton::mbLeft, 320, 230);
  form.RouteButtonUp(TMouseButton::mbLeft, 321, 231);
  EXPECT_EQ(shell.opened.size(), 1u);

  // Hidden and disabled controls get nothing: the control under them does.
  EXPECT_EQ(form.ControlAt(420, 40), form.background);   // hidden ForumBtn
  EXPECT_EQ(form.ControlAt(470, 420), form.background);  // disabled StartBtn
  form.RouteMouseMove(470, 420);
  EXPECT_EQ(form.StartBtn->State(), TImgBtn::kDisabled);
}

// While the pair is minimised nothing of it can be seen: the buttons' animations rest and the
// hovered button is left, so it does not come back looking hovered; a restore resumes them.
TEST_F(WindowPair, AMinimisedPairRestsItsAnimationsAndLeavesTheHoveredButton) {
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  TMainForm& form = *MainFormFG;
  form.RouteMouseMove(733, 100);
  ASSERT_EQ(form.MinBtn->State(), TImgBtn::kOver);
  ASSERT_TRUE(form.StartBtn->Ticking());

  form.MinBtnClick(form.MinBtn);
  EXPECT_EQ(form.MinBtn->State(), TImgBtn::kUp);
  for (TImgBtn* button : {form.StartBtn, form.MinBtn, form.WebsiteBtn})
    EXPECT_FALSE(button->Ticking()) << os::Utf16ToUtf8(button->Name());

  HeadlessWindowOf(*MainForm).Restore();
  for (TImgBtn* button : {form.StartBtn, form.MinBtn, form.WebsiteBtn})
    EXPECT_TRUE(button->Ticking()) << os::Utf16ToUtf8(button->Name());
}

TEST_F(WindowPair, WithoutSettingsTheWindowsGoOnUntilTheWorkerRefusesTheEmptyAddress) {
  skin.Install(Stamped(""));
  // Removed after Install, which puts the whole skin in place. The settings reset in the fixture's
  // constructor matters here, since values from an earlier test would otherwise supply an address.
  RemoveRcData(kSettingsResourceId);
  CreateForm(MainForm);
  EXPECT_EQ(dialogs.Errors(), std::vector<std::u16string>{u"No resource!"});
  // In a complete start the background window ends with no controls. Finding 18 shows that the
  // error came before the step that removes them.
  EXPECT_EQ(MainForm->ControlCount(), 18u);  // the handler stopped before the layered image
  EXPECT_FALSE(HeadlessWindowOf(*MainForm).Layered());
  try {
    CreateForm(MainFormFG);
    ADD_FAILURE() << "no exit";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 1);
  }
  // Further boxes may come between the two, so only the first and the last are checked.
  ASSERT_GE(dialogs.Boxes().size(), 2u);
  EXPECT_EQ(dialogs.Boxes()[0].text, u"No settings. Please use Forgebox.exe");
  EXPECT_EQ(dialogs.Boxes().back().caption, u"Error");
}

// A skin changed by even one byte is not shown: the launcher ends at once with exit code 1,
// without a box, whether the window's own pack or the description's pictures are damaged.
TEST_F(WindowPair, ADamagedImagePackEndsTheLauncherWithExitCode1AndNoMessage) {
  for (const ResourceId& pack :
       {ResourceId(kImagePackResourceId), ResourceId(kDescriptionResource)}) {
    skin.Install(Stamped("http://127.0.0.1:1/"));
    const RcData found = FindRcData(pack);
    ASSERT_EQ(found.status, ResourceStatus::Ok);
    std::vector<uint8_t> damaged(found.bytes.begin(), found.bytes.end());
    damaged[damaged.size() / 2] ^= 0x01;
    SetRcData(pack, damaged);
    try {
      CreateForm(MainForm);
      ADD_FAILURE() << "the window was made";
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.code, 1);
    }
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_TRUE(dialogs.Errors().empty());
    app.DestroyForms();
    MainForm = nullptr;
  }
}

TEST_F(WindowPair, ABackgroundImageWithoutAlphaIsRefusedWithAClearError) {
  // Entry 0 of the pack is the background image. It has to be replaced before Open, which installs
  // the pack.
  skin.pack[0].second = PatternImage(835, 600, false, 3);
  TestServer server(ClientRoutes({}, ""));
  Open(server);
  ASSERT_EQ(dialogs.Errors().size(), 1u);
  EXPECT_NE(dialogs.Errors()[0].find(u"alpha"), std::u16string::npos);
  EXPECT_FALSE(HeadlessWindowOf(*MainForm).Layered());
}

// The key forgebox stamped reaches the worker, and the refusal box comes from the string table
// in the window's language.
TEST_F(WindowPair, AStampedKeyRefusesAnUnsignedListInTheWindowsLanguage) {
  TestServer server(ClientRoutes(kClient, Streams(kClient)));  // files.xml.sig answers 404
  const std::string pem = TestKeyPair().PublicPem();
  const auto table = StringTable();
  skin.Install(Stamped(server.BaseUrl()));
  SetRcData(kPublicKeyResource, std::vector<uint8_t>(pem.begin(), pem.end()));
  CreateForm(MainForm);
  CreateForm(MainFormFG);
  FinishWorker();
  TMainForm& form = *MainFormFG;
  ASSERT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_EQ(dialogs.Boxes()[0].caption, table.at(20));
  EXPECT_EQ(dialogs.Boxes()[0].text, table.at(21) + u"\n\n" + table.at(28));
  EXPECT_EQ(form.lblStatus->Caption(), u"Could not update files");
  EXPECT_TRUE(form.StartBtn->Enabled());
  EXPECT_FALSE(std::filesystem::exists("a.txt"));

  form.languageBase = 100;  // as the second language's button sets it
  form.FullCheckBtnClick(form.FullCheckBtn);
  FinishWorker();
  ASSERT_EQ(dialogs.Boxes().size(), 2u);
  EXPECT_EQ(dialogs.Boxes()[1].caption, table.at(120));
  EXPECT_EQ(dialogs.Boxes()[1].text, table.at(121) + u"\n\n" + table.at(128));
  EXPECT_NE(table.at(120), table.at(20));
  EXPECT_FALSE(std::filesystem::exists("a.txt"));
}

}  // namespace
