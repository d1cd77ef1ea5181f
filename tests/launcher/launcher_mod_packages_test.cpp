// The mods page's package view in the launcher window under the virtual
// display, over a mod table of our own: the list, the search, the switch
// with its BIOS check, rollback, removal behind its question, install
// through the picker and failures in the status line; the search and the
// author line as tables of cases in a context without a window.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imgui_headless.h"
#include "launcher_files.h"
#include "launcher_page_window.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

namespace launcher_mod_packages_test {

using launcher_view::put;
using page_window::Frame;

// The three texts are plain pointers, so they have to come from string literals or other text that
// outlives the table. `versions` must hold at least one entry, because package_get reads its last
// element without a check.
struct Package {
    const char *id, *name, *author;
    std::vector<std::string> versions;  // the last is selected
    bool removable;
    bool hidden;  // its only feature is hidden by default
    std::vector<LodrenLauncherCModOption> options;
    std::vector<LodrenLauncherCModAuthorLink> links;
};

// Builds one option row from a zeroed struct, so fields not set here stay 0. Each snprintf cuts
// its text to the size of the field and always terminates it.
LodrenLauncherCModOption option(const char *id, const char *label, const char *group, int kind, const char *value,
                                const char *description = "") {
    LodrenLauncherCModOption o{};
    std::snprintf(o.id, sizeof o.id, "%s", id);
    std::snprintf(o.label, sizeof o.label, "%s", label);
    std::snprintf(o.group, sizeof o.group, "%s", group);
    std::snprintf(o.value, sizeof o.value, "%s", value);
    std::snprintf(o.description, sizeof o.description, "%s", description);
    o.kind = kind;
    // Kind 1 is the option with choices. The 2 has to agree with the two entries of kChoices in
    // choice_get, which serves every such option.
    o.choice_count = kind == 1 ? 2 : 0;
    return o;
}

// The table's packages and what it was asked to do.
struct Table {
    // The functions below read this vector on each call, so a test may insert or clear packages
    // between frames and the page sees the change the next time it asks.
    std::vector<Package> packages;
    std::vector<std::string> calls;
    // What every recorded operation answers: 1 for success, 0 for failure. A test sets it to 0 to
    // make the next operation fail.
    int32_t result = 1;
    // Text handed out by error(). Left empty, it makes the page fall back on its own failure
    // message.
    std::string error;
};
// Shared by the plain functions below, which ignore their context pointer. The fixture replaces it
// before each test, so no calls or packages carry over.
Table g;

// Looks a package up by exact id; a null or unknown id gives nullptr. The pointer leads into
// g.packages and is good only until that vector changes.
const Package *find(const char *id) {
    for (const Package &p : g.packages)
        if (id && std::strcmp(p.id, id) == 0) return &p;
    return nullptr;
}

int32_t package_count(void *) { return int32_t(g.packages.size()); }
// Fills `out` from the package at `index` and answers 0, leaving `out` alone, when the index is
// out of range. It never marks a package as enabled, which is why the row labels in the tests keep
// reading "[disabled]" even after an enable call.
int32_t package_get(void *, int32_t index, LodrenLauncherCModPackage *out) {
    if (index < 0 || std::size_t(index) >= g.packages.size()) return 0;
    const Package &p = g.packages[std::size_t(index)];
    std::snprintf(out->id, sizeof out->id, "%s", p.id);
    std::snprintf(out->name, sizeof out->name, "%s", p.name);
    std::snprintf(out->author, sizeof out->author, "%s", p.author);
    std::snprintf(out->version, sizeof out->version, "%s", p.versions.back().c_str());
    std::snprintf(out->description, sizeof out->description, "About %s.", p.name);
    // The source, the license and the notice go by position, not by id. A package inserted at the
    // front takes over the source and license, and the former first one gets the notice.
    if (index == 0) {
        std::snprintf(out->source_url, sizeof out->source_url, "https://tex.example");
        std::snprintf(out->license, sizeof out->license, "MIT");
    }
    if (index == 1) {
        std::snprintf(out->notice, sizeof out->notice, "Needs a newer runtime");
        out->has_notice = 1;
    }
    out->option_count = int32_t(p.options.size());
    out->removable = p.removable;
    out->link_count = int32_t(p.links.size());
    // The links are copied without a limit, so the test data must stay within the size of
    // out->links.
    for (std::size_t i = 0; i < p.links.size(); ++i) out->links[i] = p.links[i];
    return 1;
}
int32_t option_get(void *, const char *id, int32_t index, LodrenLauncherCModOption *out) {
    const Package *p = find(id);
    if (!p || index < 0 || std::size_t(index) >= p->options.size()) return 0;
    *out = p->options[std::size_t(index)];
    return 1;
}
// Ignores the package and option ids: each option with choices offers the same two. The stored
// value and the shown label differ, so an option holding "linear" has to appear as "Smooth".
int32_t choice_get(void *, const char *, const char *, int32_t index, LodrenLauncherCModChoice *out) {
    static const char *const kChoices[][2] = {{"nearest", "Nearest"}, {"linear", "Smooth"}};
    if (index < 0 || index > 1) return 0;
    std::snprintf(out->value, sizeof out->value, "%s", kChoices[index][0]);
    std::snprintf(out->label, sizeof out->label, "%s", kChoices[index][1]);
    return 1;
}
int32_t version_count(void *, const char *id) {
    const Package *p = find(id);
    return p ? int32_t(p->versions.size()) : 0;
}
int32_t version_get(void *, const char *id, int32_t index, LodrenLauncherCModVersion *out) {
    const Package *p = find(id);
    if (!p || index < 0 || std::size_t(index) >= p->versions.size()) return 0;
    std::snprintf(out->version, sizeof out->version, "%s", p->versions[std::size_t(index)].c_str());
    // The last version counts as selected. With 1.0.0 and 1.1.0, index 1 gives 1 + 1 == 2 and is
    // the selected one. package_get reports the same version through back(), and the two must
    // agree.
    out->selected = std::size_t(index) + 1 == p->versions.size();
    return 1;
}
// Notes the call before answering, so a failing operation shows up in g.calls as well. Nothing in
// the table changes: a removed package stays listed and a rollback leaves the selected version as
// it was, which lets later steps rely on the same labels.
int32_t record(const std::string &call) {
    g.calls.push_back(call);
    return g.result;
}
int32_t install(void *, const char *path) { return record(std::string("install ") + path); }
int32_t remove(void *, const char *id, const char *version) {
    return record(std::string("remove ") + id + " " + version);
}
// `on` must be a single digit for this to read well: 1 becomes "enable aa.tex 1". The cast
// matters, since '0' + on is an int and a string cannot be joined with one.
int32_t enable(void *, const char *id, int32_t on) { return record(std::string("enable ") + id + " " + char('0' + on)); }
int32_t select(void *, const char *id, const char *version) {
    return record(std::string("select ") + id + " " + version);
}
int32_t set_option(void *, const char *id, const char *option_id, const char *value) {
    return record(std::string("set ") + id + " " + option_id + " " + value);
}
// The pointer belongs to g.error and is valid until a test assigns new text.
const char *error(void *) { return g.error.c_str(); }
// One feature per package, so that the listing rules can hide a package.
int32_t feature_count(void *) { return int32_t(g.packages.size()); }
// Feature and package share one index. With hide_hidden_features set, a package whose single
// feature is hidden drops out of the list, which is how "zz.secret" disappears.
int32_t feature_get(void *, int32_t index, LodrenLauncherCModFeature *out) {
    if (index < 0 || std::size_t(index) >= g.packages.size()) return 0;
    std::snprintf(out->package_id, sizeof out->package_id, "%s", g.packages[std::size_t(index)].id);
    std::snprintf(out->id, sizeof out->id, "main");
    out->hidden = g.packages[std::size_t(index)].hidden;
    return 1;
}

int g_bios_checks = 0;
// Reports a usable BIOS each time and counts the calls, so a test can tell that the switch asked
// again.
int32_t bios_status(void *, const char *, const char *, LodrenLauncherCBiosVerify *verify) {
    ++g_bios_checks;
    verify->usable = 1;
    return 1;
}

// Pixels of the picture within the rectangle that are close to `colour`.
int pixels_like(const unsigned char *rgb, int width, int height, ImVec2 min, ImVec2 max, const float *colour) {
    return launcher_test::pixels_like(rgb, width, height, min.x, min.y, max.x, max.y, colour);
}

// The desktop dialog: answers with `g_pick` and keeps what it was asked.
std::string g_pick, g_pick_title, g_pick_filter;
void dialog_show(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *title,
                 const SDL_DialogFileFilter *filters, int count, const char *) {
    // The callback runs before this function returns, so a tap on the install button finishes the
    // whole pick at once and no step has to wait for a desktop dialog.
    g_pick_title = title ? title : "";
    // Keeps the pattern of the first filter only; with no filters the text is empty.
    g_pick_filter = count > 0 ? filters[0].pattern : "";
    // SDL hands the callback a list of paths that ends with a null pointer, hence the second
    // element. The path text is borrowed from g_pick, which stays unchanged during the call.
    const char *chosen[] = {g_pick.c_str(), nullptr};
    done(userdata, chosen, 0);
}
void dialog_warn(const char *, const char *) {}

// Label and address are cut to their fields. Either may be empty, which the author line cases use
// to make a link that must be passed over.
LodrenLauncherCModAuthorLink link(const char *label, const char *url) {
    LodrenLauncherCModAuthorLink l{};
    std::snprintf(l.label, sizeof l.label, "%s", label);
    std::snprintf(l.url, sizeof l.url, "%s", url);
    return l;
}

using page_window::Step;
// Runs the package page over the table above. It resets the shared globals before each test and
// connects the model to `mods`, which tests may still alter afterwards because the model holds its
// address.
class ModPackages : public page_window::PageWindow {
protected:
    void SetUp() override {
        PageWindow::SetUp();
        // Static, because only its address is handed over and it must stay valid after SetUp
        // returns.
        static const LauncherFileDialogs dialogs{dialog_show, dialog_warn};
        launcher_files_set_dialogs(&dialogs);
        // Also sets the result back to success and empties the error text that an earlier test may
        // have left.
        g = Table{};
        g_bios_checks = 0;
        LodrenLauncherCModOption filter = option("filter", "Filter", "Graphics", 1, "linear", "How pixels blend");
        // Each package stands for a case: two versions and author links, a removable one with a
        // single version, one with options in two groups, and a hidden one. The order matters, as
        // tests check positions and the page starts on the first.
        g.packages = {
            {"aa.tex", "Texture Pack", "Ann and Bob", {"1.0.0", "1.1.0"}, false, false, {},
             {link("Bob", "https://bob.example"), link("Ann", "https://ann.example")}},
            {"bb.tools", "Tools", "foo bar", {"2.0"}, true, false, {}, {}},
            {"cc.opts", "Options Pack", "Cyd", {"0.3"}, false, false,
             {option("sharp", "Sharp pixels", "Graphics", 0, "true"), filter,
              option("loud", "Loud music", "Audio", 0, "false", "Doubles the volume")},
             {}},
            {"zz.secret", "Secret", "Zed", {"9"}, false, true, {}, {}},
        };
        // Starts from null slots, archive_extension among them, so the install button shows the
        // default extension until a test sets another.
        mods = LodrenLauncherCModProvider{};
        mods.package_count = package_count;
        mods.package_get = package_get;
        mods.option_get = option_get;
        mods.choice_get = choice_get;
        mods.version_count = version_count;
        mods.version_get = version_get;
        mods.install = install;
        mods.remove = remove;
        mods.enable = enable;
        mods.select = select;
        mods.set_option = set_option;
        mods.error = error;
        mods.feature_count = feature_count;
        mods.feature_get = feature_get;
        mods.hide_hidden_features = 1;
        model->mod_provider = &mods;
        model->uses_bios = 1;
        model->bios_status = bios_status;
    }
    void TearDown() override {
        // Takes the fake dialogs out before the base class cleans up, so they do not reach a test
        // of another fixture.
        launcher_files_set_dialogs(nullptr);
        PageWindow::TearDown();
    }
    void play(const std::vector<Step> &steps) { PageWindow::play(steps, draw_mod_packages); }
    // Combos record no label: the item drawn right after `label`.
    static Step tap_after(const std::string &label) {
        // In the first frame of the step the mouse goes to the centre of the item that follows
        // `label`; the other frames are left to click(). The first item with that label decides,
        // and it needs a successor, so a label on the last item ends in the failure below.
        return {[label](int frame, int at, const Frame &now) {
                    if (frame != at) return click(frame, at, now, label);
                    for (std::size_t i = 0; i + 1 < now.items.size(); ++i)
                        if (now.items[i].label == label) {
                            const LauncherUiItem &next = now.items[i + 1];
                            ImGui::GetIO().AddMousePosEvent((next.min.x + next.max.x) / 2,
                                                            (next.min.y + next.max.y) / 2);
                            return;
                        }
                    ADD_FAILURE() << "nothing after " << label;
                },
                5};
    }
    static Step type(const std::string &text) {
        // The characters are queued once, in the step's first frame. They reach whichever field
        // has the focus, so a tap on that field has to come before.
        return {[text](int frame, int at, const Frame &) {
                    if (frame == at) ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
                },
                2};
    }
    // Package rows are recognised by the line break in their label: "Tools\n2.0  [disabled]"
    // yields "Tools". An item whose label has no line break is not taken for a row.
    static std::vector<std::string> rows(const Frame &f) {
        std::vector<std::string> names;
        for (const LauncherUiItem &item : f.items)
            if (item.label.find('\n') != std::string::npos) names.push_back(item.label.substr(0, item.label.find('\n')));
        return names;
    }
    LodrenLauncherCModProvider mods{};
};

using Names = std::vector<std::string>;

// The search works on two levels. Packages are matched by their own text, while the options of the
// selected package are matched by label and group, unless the package itself matches, in which
// case all its options show. The steps build on each other: the search is emptied before the next
// row is tapped, since "foo" would hide it.
TEST_F(ModPackages, ListsListedPackagesAndTheSearchNarrowsListAndOptions) {
    play({
        check([](const Frame &f) {
            EXPECT_EQ(rows(f), (Names{"Texture Pack", "Tools", "Options Pack"})) << "a hidden package is not listed";
            EXPECT_TRUE(f.has("Texture Pack\n1.1.0  [disabled]"));
            // The extension shown when the table names none.
            EXPECT_TRUE(f.has("Install .zorbel"));
            EXPECT_TRUE(f.has("##mod_search"));
            EXPECT_TRUE(f.shows("{ 1.1.0 }")) << "two installed versions: the rollback combo";
            EXPECT_TRUE(f.shows("Texture Pack 1.1.0")) << f.text;
            EXPECT_TRUE(f.has("Ann")) << "the author's link";
            EXPECT_TRUE(f.shows("Source:")) << f.text;
            EXPECT_TRUE(f.has("Project page")) << "a source without a name";
            EXPECT_TRUE(f.shows("License: MIT"));
            EXPECT_TRUE(f.shows("Needs a newer runtime")) << "the package's notice";
        }),
        tap("##mod_search"),
        type("FOO"),
        check([](const Frame &f) { EXPECT_EQ(rows(f), Names{"Tools"}) << "the author, case folded"; }),
        tap("Tools\n2.0  [disabled]"),
        search(""),
        tap("Options Pack\n0.3  [disabled]"),
        check([](const Frame &f) {
            EXPECT_TRUE(f.shows("Graphics")) << f.text;
            EXPECT_TRUE(f.has("Sharp pixels"));
            EXPECT_TRUE(f.shows("{ Smooth }")) << "the choice's label is its preview";
            EXPECT_TRUE(f.has("Loud music"));
        }),
        search("loud"),
        check([](const Frame &f) {
            EXPECT_TRUE(rows(f).empty()) << "an option label matches no package";
            EXPECT_TRUE(f.shows("No matching packages."));
            EXPECT_TRUE(f.shows("Options Pack 0.3")) << "the selection stays while only the search hides it";
            EXPECT_TRUE(f.has("Loud music"));
            EXPECT_TRUE(f.shows("Audio"));
            EXPECT_FALSE(f.has("Sharp pixels"));
            // A group heading goes away once none of its options is left; "loud" matches only the
            // option in Audio.
            EXPECT_FALSE(f.shows("Graphics")) << f.text;
        }),
        search("GRAPHICS"),
        check([](const Frame &f) {
            EXPECT_TRUE(f.has("Sharp pixels")) << "the group matches";
            // The filter option has no "graphics" in its label either, so it too is found through
            // its group.
            EXPECT_TRUE(f.shows("{ Smooth }"));
            EXPECT_FALSE(f.has("Loud music"));
        }),
        search("cyd"),
        check([](const Frame &f) {
            EXPECT_EQ(rows(f), Names{"Options Pack"});
            EXPECT_TRUE(f.has("Sharp pixels") && f.has("Loud music")) << "the author matches every option";
        }),
    });
    // Searching and selecting rows must only read from the table.
    EXPECT_TRUE(g.calls.empty());
}

// Starts on the first package, so the switch and the rollback act on "aa.tex". Once Cancel has
// closed the question, the next two taps on "Remove" are the button that asks again and the button
// that confirms.
TEST_F(ModPackages, EnableRollbackRemoveAndOptionsCallTheTable) {
    play({
        tap("Enabled"),
        check([](const Frame &) {
            // The table reports the package as disabled, so the tap asks for 1.
            EXPECT_EQ(g.calls, Names{"enable aa.tex 1"});
            EXPECT_GE(g_bios_checks, 1) << "the switch re-checks the BIOS";
        }),
        tap_after("Enabled"),
        tap("1.0.0"),
        tap("Tools\n2.0  [disabled]"),
        check([](const Frame &f) {
            EXPECT_FALSE(f.shows("{ 2.0 }")) << "one installed version: no rollback";
            EXPECT_TRUE(f.has("Remove"));
        }),
        tap("Remove"),
        check([](const Frame &f) {
            EXPECT_TRUE(f.shows("Remove Tools 2.0 from this installation?")) << f.text;
            // The two calls so far are the enable and the rollback to 1.0.0.
            EXPECT_EQ(g.calls.size(), 2u) << "nothing removed before the answer";
        }),
        tap("Cancel"),
        tap("Remove"),
        tap("Remove"),
        tap("Options Pack\n0.3  [disabled]"),
        tap("Loud music"),
    });
    // A single remove call shows that Cancel recorded nothing. The option was "false", so the tap
    // sends the opposite value, "true".
    EXPECT_EQ(g.calls, (Names{"enable aa.tex 1", "select aa.tex 1.0.0", "remove bb.tools 2.0", "set cc.opts loud true"}));
    // Positions count from 0: "aa.tex", "bb.tools", then "cc.opts" at 2.
    EXPECT_EQ(model->selected_mod_package, 2);
    // Successful switches, rollbacks, removals and option changes leave the status line empty,
    // unlike an install, which reports its success there.
    EXPECT_STREQ(model->mod_import_status, "");
}

// An install puts a package before the selected one: the selection stays on
// the package it named, which the detail shows.
TEST_F(ModPackages, TheSelectionStaysOnItsPackageWhenAnInstallAddsOne) {
    play({
        tap("Options Pack\n0.3  [disabled]"),
        {[](int frame, int at, const Frame &) {
             // The table changes without any call that tells the page about it, so the page has to
             // notice on its own that the remembered position now holds another package.
             if (frame == at) g.packages.insert(g.packages.begin(), {"a0.new", "Newcomer", "Nel", {"1.0"}, true, false, {}, {}});
         },
         2},
        check([&](const Frame &f) {
            // "cc.opts" was at 2 and moves to 3 behind the newcomer. Had the index stayed at 2,
            // the detail would show "Tools", now in that place.
            EXPECT_EQ(model->selected_mod_package, 3);
            EXPECT_TRUE(f.shows("Options Pack 0.3")) << f.text;
        }),
    });
}

// Covers a successful install, then a failing switch, then an emptied table, in that order, so
// that the failure text is the last one written.
TEST_F(ModPackages, InstallGoesThroughThePickerAndAFailureWithoutTextIsReported) {
    // The file is never created: the fake dialog only passes the path on and the table only
    // records it.
    g_pick = (dir / "new.vxp").string();
    // Static so that the text outlives the test body; `mods` keeps just the pointer and is still
    // there during TearDown.
    static const char kExtension[] = ".vxp";
    mods.archive_extension = kExtension;
    play({
        tap("Install .vxp"),
        check([](const Frame &f) {
            EXPECT_EQ(g_pick_title, "Install Mod Package");
            EXPECT_EQ(g_pick_filter, "vxp") << "the dialog's form of \"*.vxp\"";
            EXPECT_TRUE(f.shows("Package installed. Changes apply when you press PLAY.")) << f.text;
        }),
        {[](int frame, int at, const Frame &) {
             // From here on operations fail, while g.error stays empty.
             if (frame == at) g.result = 0;
         },
         1},
        tap("Enabled"),
        {[](int frame, int at, const Frame &) {
             // With no packages left, the list and the detail each have to show their own empty
             // text.
             if (frame == at) g.packages.clear();
         },
         2},
        check([](const Frame &f) {
            EXPECT_TRUE(f.shows("No matching packages.")) << f.text;
            EXPECT_TRUE(f.shows("Install or select a package to configure it."));
        }),
    });
    // The failed switch is in the list too, because the table records a call before it answers.
    EXPECT_EQ(g.calls, (Names{"install " + g_pick, "enable aa.tex 1"}));
    // Emptying the table afterwards does not clear the message.
    EXPECT_STREQ(model->mod_import_status, "The mod operation failed.") << "a table without error text";
}

TEST_F(ModPackages, AFailingTablesTextIsCutTo255Characters) {
    g.result = 0;
    // 254 letters and "bcd" make 257 characters. The first 255 end with "b", so "c" and "d" have
    // to go.
    g.error = std::string(254, 'a') + "bcd";
    play({tap("Enabled"), check([](const Frame &f) { EXPECT_TRUE(f.shows(std::string(254, 'a') + "b")); })});
    // Compares the whole stored text, so a cut one character earlier or later fails.
    EXPECT_EQ(std::string(model->mod_import_status), std::string(254, 'a') + "b");
    EXPECT_GE(g_bios_checks, 1) << "a failed switch re-checks the BIOS as well";
}

// Compares the saved picture with what the page reported: the link's rectangle and colour are
// taken from a frame before the shot, then pixels are counted inside the rectangle and right
// beside it.
TEST_F(ModPackages, ScreenshotShowsTheAuthorsLinkText) {
    script = "wait:6;shot:mods.png;wait:1000000";
    LauncherUiItem ann{};
    float colour[4] = {};
    run(10, 1260, draw_mod_packages, [&](int frame, const Frame &now) {
        // Frame 5 comes before the shot that the script takes after its wait of 6. If the link is
        // not there, `ann` stays zeroed and the width check below reports it.
        if (frame != 5 || !now.item("Ann")) return;
        // Copied, as it is used after run() has returned. The colour is read here for the same
        // reason, while the page's ImGui style is current.
        ann = *now.item("Ann");
        const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_TextLink];
        colour[0] = c.x, colour[1] = c.y, colour[2] = c.z, colour[3] = c.w;
    });
    int w = 0, h = 0, n = 0;
    // The final 3 makes stb_image deliver three bytes per pixel whatever the file holds; `n`
    // receives the file's own channel count.
    unsigned char *rgb = stbi_load("mods.png", &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr) << run_err;
    ASSERT_GT(ann.max.x, ann.min.x) << "no link item";
    const int lit = pixels_like(rgb, w, h, ann.min, ann.max, colour);
    // A strip from 2 to 30 pixels right of the link, at the same height. It has to end before
    // "Bob", which is a link as well and would add pixels of the same colour.
    const int beside = pixels_like(rgb, w, h, ImVec2(ann.max.x + 2, ann.min.y), ImVec2(ann.max.x + 30, ann.max.y),
                                   colour);
    stbi_image_free(rgb);
    EXPECT_GT(lit, 5) << "the link's glyphs in the link colour";
    EXPECT_EQ(beside, 0) << "the plain text after it is not a link";
}

// ---- without a window ----

LodrenLauncherCModPackage package(const char *name, const char *id, const char *author, const char *description) {
    LodrenLauncherCModPackage p{};
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.author, sizeof p.author, "%s", author);
    std::snprintf(p.description, sizeof p.description, "%s", description);
    return p;
}

// The package behaves like one text made of name, id, author and description, in that order with
// single blanks between: "text aa" runs from the name into the id and "bar crisp" from the author
// into the description. Case is ignored on both sides. Blanks count literally, so "foo  bar" with
// two of them fails, and an empty or null query matches.
TEST(ModTextMatches, Cases) {
    const LodrenLauncherCModPackage p = package("Sharper Text", "aa.font", "foo bar", "Crisp HUD digits");
    const struct {
        const char *query;
        bool matches;
    } cases[] = {
        {"", true},          {nullptr, true},   {"FOO", true},      {"sharper", true}, {"AA.FONT", true},
        {"hud dig", true},   {"text aa", true}, {"bar crisp", true}, {"zzz", false},   {"foo  bar", false},
    };
    // The message replaces a null query by a word, since a null character pointer must not be
    // streamed.
    for (const auto &c : cases) EXPECT_EQ(mod_text_matches(c.query, p), c.matches) << (c.query ? c.query : "null");
}

// Links come out in the order of the text, not of the table, and one entry serves each occurrence
// of its label. Where two labels fit at the same place the earlier entry wins: with "Ann" first,
// "Annabel" becomes a link "Ann" and plain "abel". Entries with an empty label or address are
// skipped, so "Bobby" without an address lets "Bob" match inside it. An empty author draws
// nothing, not even "by:".
TEST(ModAuthorLinks, Cases) {
    const struct {
        const char *author;
        std::vector<LodrenLauncherCModAuthorLink> links;
        const char *text;          // the frame's text
        std::vector<std::string> linked;  // link items in order
    } cases[] = {
        {"", {link("Ann", "a")}, "", {}},
        {"Ann", {}, "by: Ann", {}},
        {"Ann and Bob", {link("Bob", "b"), link("Ann", "a")}, "by: Ann and Bob", {"Ann", "Bob"}},
        {"Ann and Ann", {link("Ann", "a")}, "by: Ann and Ann", {"Ann", "Ann"}},
        {"Annabel", {link("Ann", "a"), link("Annabel", "b")}, "by: Annabel", {"Ann"}},
        {"Annabel", {link("Annabel", "b"), link("Ann", "a")}, "by: Annabel", {"Annabel"}},
        {"Ann Bobby", {link("Bobby", ""), link("Bob", "b")}, "by: Ann Bobby", {"Bob"}},
        {"Ann", {link("", "x"), link("Ann", "")}, "by: Ann", {}},
    };
    const LauncherTheme theme = launcher_theme_by_name("psx");
    imgui_headless_context(800, 200);
    // ImGui reports its items to the test hooks only while this is set, and the item list read
    // below depends on those reports.
    ImGui::GetCurrentContext()->TestEngineHookItems = true;
    for (const auto &c : cases) {
        const std::string text = imgui_headless_frame("author", ImVec2(800, 200), [&] {
            draw_linkified_mod_author(c.author, c.links.data(), int(c.links.size()), theme);
        });
        std::vector<std::string> linked;
        for (const LauncherUiItem &item : launcher_ui_items())
            if (!item.label.empty() && item.label != "author" && item.label != "Debug##Default")
                linked.push_back(item.label);
        // The log puts blanks between items of one line.
        const auto bare = [](std::string t) {
            // Applied to both sides, so "by: Ann and Bob" is compared as "by:AnnandBob". The cast
            // is needed because isspace is undefined for negative char values.
            t.erase(std::remove_if(t.begin(), t.end(), [](char ch) { return std::isspace((unsigned char)ch); }), t.end());
            return t;
        };
        EXPECT_EQ(bare(text), bare(c.text)) << c.author;
        EXPECT_EQ(linked, c.linked) << c.author;
    }
    ImGui::DestroyContext();
    // The item list lives outside the context, so it is emptied separately and the next test does
    // not find old items.
    launcher_ui_items_clear();
}

std::vector<std::string> g_opened;
// Stands in for the platform's opener, so a click records the address and nothing is launched.
// Returning true tells ImGui that the address was opened.
bool record_open(ImGuiContext *, const char *url) {
    g_opened.emplace_back(url);
    return true;
}

// Archives are downloaded: their links open web addresses only.
TEST(ModAuthorLinks, OnlyWebAddressesOpen) {
    const LauncherTheme theme = launcher_theme_by_name("psx");
    imgui_headless_context(800, 200);
    ImGui::GetCurrentContext()->TestEngineHookItems = true;
    // Belongs to the current context, so it can only be set after the context has been created.
    ImGui::GetPlatformIO().Platform_OpenInShellFn = record_open;
    g_opened.clear();
    // The scheme is compared without regard to case, which the capital HTTPS checks; the file
    // address must do nothing when clicked.
    const LodrenLauncherCModAuthorLink links[] = {link("Ann", "HTTPS://ann.example"), link("Bob", "file:///bin/sh"),
                                                  link("Cyd", "http://cyd.example")};
    const auto frame = [&] {
        imgui_headless_frame("author", ImVec2(800, 200),
                             [&] { draw_linkified_mod_author("Ann, Bob, Cyd", links, 3, theme); });
    };
    // Draws once before the loop, because the items and their rectangles exist only after a frame.
    frame();
    for (const char *label : {"Ann", "Bob", "Cyd"}) {
        const LauncherUiItem *item = launcher_ui_item(label);
        ASSERT_NE(item, nullptr) << label;
        // Copied before the click, which draws more frames and with them renews the list that
        // `item` points into.
        const ImVec2 min = item->min, max = item->max;
        imgui_click_rect(min, max, frame);
    }
    // All three links were clicked, but "Bob" left no entry. The addresses arrive unchanged,
    // capitals included.
    EXPECT_EQ(g_opened, (std::vector<std::string>{"HTTPS://ann.example", "http://cyd.example"}));
    ImGui::DestroyContext();
    launcher_ui_items_clear();
}

}  // namespace launcher_mod_packages_test
