// Option values as the scan and the checks leave them, and the order in
// which the command line fills the method list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/record_fields.h"
#include "driver/method_list.h"
#include "driver/options.h"
#include "driver/run.h"
#include "preset_fixture.h"
#include "run_program.h"
#include "tonemap/tonemap.h"

namespace {

// Feeds argument lists to parseCommandLine and validateOptions and compares the resulting
// RunOptions and ProcessingMethodList with expected values. parse() runs those two steps and
// returns both results in one Parsed, together with the status and the flag that ends the scan
// early. Tests of the method list then call the later steps by hand on the same pair:
// appendCommandLineMethods first, then settleHdrRequest, then applyStripModeRules or
// checkSomethingToDo. isCL, debug and debug2 are globals shared by all of this, so parse() sets
// them on entry and some tests switch isCL to 0 around the later steps.
struct Parsed {
    RunOptions opts;
    ProcessingMethodList methods;
    int status = 0;
    bool finished = false;
};

// Scans and checks like the driver does, without running any stage.
Parsed parse(std::vector<std::string> args, bool check = true) {
    // These globals outlive a call, so each parse starts from the same values whatever an earlier
    // argument list or test left in them.
    isCL = 1;
    debug = debug2 = 0;
    // The program name takes slot 0, as in main's argv. It must go in before any pointer is taken,
    // because inserting moves the strings and would leave earlier data() pointers dangling.
    args.insert(args.begin(), "VizivivazeZE");
    std::vector<char *> argv;
    // The pointers refer to the strings in this by-value copy of args, so they are writable and
    // stay valid until parse returns.
    for (std::string &a : args) argv.push_back(a.data());
    // The closing null pointer follows main's convention and is not counted: for {"a.jpg"} argv
    // holds three pointers while the count passed is 2.
    argv.push_back(nullptr);
    Parsed p;
    p.status = parseCommandLine(static_cast<int>(args.size()), argv.data(), p.opts, p.methods, p.finished);
    // A finished scan keeps its own status and skips the checks; otherwise the status of the
    // checks replaces that of the scan. With check false the options stay exactly as scanned,
    // before any range is applied.
    if (!p.finished && check) p.status = validateOptions(p.opts);
    // Callers find isCL at 1 whatever the scan did to it; a test that needs 0 sets it after parse
    // has returned.
    isCL = 1;
    return p;
}

// Reduces the list to its codes in list order, so one comparison covers order, count and
// duplicates. Names, settings and positions need checks of their own.
std::vector<int> codes(const ProcessingMethodList &l) {
    std::vector<int> out;
    for (const ProcessingMethod &m : l.methods) out.push_back(m.code);
    return out;
}

TEST(Options, Defaults) {
    Parsed p = parse({"a.jpg", "-b", "b.jpg"});
    ASSERT_EQ(0, p.status);
    const RunOptions &o = p.opts;
    // "-b" matches no option and is kept among the sources in its place, so an unrecognised word
    // does not stop the scan.
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "-b", "b.jpg"}), o.sources);
    EXPECT_EQ(1, o.workerCount);
    EXPECT_EQ(8, o.outputBits);
    EXPECT_EQ(100, o.jpegQuality);
    EXPECT_EQ(100, o.noiseStrength);
    // -1 stands for no noise option at all, which differs from level 0, the value -no0 sets.
    EXPECT_EQ(-1, o.noiseLevel);
    EXPECT_EQ(0, o.ghostRemoval);
    EXPECT_EQ(15.0f, o.alignMaxShift);
    EXPECT_EQ(40, o.intensiveRadius);
    EXPECT_EQ(2.0f, o.fusionSettings[fusion_setting::levelStrength]);
    EXPECT_EQ(1, o.rawColorSpace);
    EXPECT_EQ(-1, o.inputType);
    EXPECT_EQ(1, o.naming);  // unset without an output name
    // Without a flash option the strength stays 0 and the boost -1; the usual 50 and 25 are filled
    // in only once a flash option is given.
    EXPECT_EQ(0, o.flashStrength);
    EXPECT_EQ(-1, o.flashBoost);
    EXPECT_EQ(-1, o.watermarkX);
    EXPECT_EQ(-1, o.watermarkOpacity);
    EXPECT_TRUE(p.methods.methods.empty());
}

// Options are recognised by how they begin: -32 acts as -3, -jpeg as -j, -x2preset as -x2, -exact
// as -e and -mpx as -mp. Those with a value still take it from the next argument, which is why
// a.jpg is the only source left.
TEST(Options, PrefixRules) {
    Parsed p = parse({"-32", "-jpeg", "80", "-x2preset", "t2.xmp", "-exact", "2", "-mpx", "4", "a.jpg"});
    ASSERT_EQ(0, p.status);
    EXPECT_EQ(1, p.opts.hdrMerge);
    EXPECT_EQ(80, p.opts.jpegQuality);
    EXPECT_EQ("t2.xmp", p.opts.toneMapFile2);
    EXPECT_EQ(2.0f, p.opts.evSpacing);
    EXPECT_EQ(0, p.opts.forceEvSpacing);
    EXPECT_EQ(4, p.opts.workerCount);
    EXPECT_EQ((std::vector<std::string>{"a.jpg"}), p.opts.sources);

    // -ef sets the same spacing as -e and the force flag as well, so the longer spelling has to be
    // told apart from -e, while -exact above must leave the flag at 0.
    Parsed ef = parse({"-ef", "1.5", "a.jpg"});
    EXPECT_EQ(1.5f, ef.opts.evSpacing);
    EXPECT_EQ(1, ef.opts.forceEvSpacing);
}

TEST(Options, ValuesThatAreConsumedOrNot) {
    // A value that its option does not consume shows up as a source. That happens in the -wbx row,
    // where 4000 stays in the list; -lclens takes Canon with it, whereas -lother takes nothing.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> sources;
    } cases[] = {
            {{"-lclens", "Canon", "a.jpg"}, {"a.jpg"}},
            {{"-lother", "a.jpg"}, {"a.jpg"}},
            {{"-wbx", "4000", "a.jpg"}, {"4000", "a.jpg"}},
            {{"-ix", "a.jpg"}, {"a.jpg"}},
            {{"-rs", "800", "600", "1", "a.jpg"}, {"a.jpg"}},
            {{"-ns", "2", "_sfx", "a.jpg"}, {"a.jpg"}},
            {{"-2x", "a.jpg"}, {"a.jpg"}},
            {{"-4", "a.jpg"}, {"a.jpg"}},
            {{"-fixmoire12", "a.jpg"}, {"a.jpg"}},
            {{"-tx", "a.jpg"}, {"a.jpg"}},
            {{"-mz", "a.jpg"}, {"a.jpg"}},
            {{"-cx", "a.jpg"}, {"a.jpg"}},
            {{"-dbgWait", "a.jpg"}, {"a.jpg"}},
            {{"-dbgx", "/out/", "a.jpg"}, {"a.jpg"}},
            {{"-ofd", "name", "a.jpg"}, {"a.jpg"}},
            {{"-ofdf", "list.txt", "a.jpg"}, {"a.jpg"}},
            {{"-sm", "a.jpg"}, {"a.jpg"}},
            {{"-watermarkZ", "a.jpg"}, {"a.jpg"}},
            {{"-gmx", "a.jpg"}, {"a.jpg"}},
    };
    for (const Case &c : cases) {
        // The checks are left out so that each row judges the scan alone.
        Parsed p = parse(c.args, false);
        EXPECT_EQ(0, p.status) << c.args[0];
        EXPECT_EQ(c.sources, p.opts.sources) << c.args[0];
    }
    // The word after -ofd is the output name, not merely skipped; with one more letter, -ofdf
    // stores its word as the list file instead.
    EXPECT_EQ("name", parse({"-ofd", "name", "a.jpg"}, false).opts.outputName);
}

TEST(Options, LastValueWins) {
    // -go turns ghost removal on by itself and records both the reference exposure and the fact
    // that one was given.
    Parsed go = parse({"-go", "1.5", "a.jpg"});
    EXPECT_EQ(1, go.opts.ghostRemoval);
    EXPECT_EQ(1, go.opts.ghostReferenceGiven);
    EXPECT_EQ(1.5f, go.opts.ghostReferenceEV);
    EXPECT_EQ(50, go.opts.ghostStrength);  // no strength option given
    // Plain -gm turns ghost removal on, so these longer spellings must not be caught by it: they
    // fill in the mask's size, count and file and leave ghostRemoval at 0.
    Parsed gm = parse({"-gmw", "100", "-gmh", "80", "-gmn", "2", "-gmf", "m.bin", "a.jpg"});
    EXPECT_EQ(0, gm.opts.ghostRemoval);
    EXPECT_EQ(100, gm.opts.ghostMaskWidth);
    EXPECT_EQ(80, gm.opts.ghostMaskHeight);
    EXPECT_EQ(2, gm.opts.ghostMaskCount);
    EXPECT_EQ("m.bin", gm.opts.ghostMaskFile);
}

TEST(Options, ChecksAfterTheScan) {
    // Temperatures are held to 2000..50000: 1500 rises to 2000 and 99999 drops to 50000, while -1
    // passes through unchanged. The -wb value of 1 ends as -1, not at the lower limit.
    Parsed wb = parse({"-wb", "1", "-wbu", "1500", "-wbn", "-1", "-wbo", "99999", "a.jpg"});
    EXPECT_EQ(-1, wb.opts.whiteBalance);
    EXPECT_EQ(2000, wb.opts.whiteBalanceUnder);
    EXPECT_EQ(-1, wb.opts.whiteBalanceNormal);
    EXPECT_EQ(50000, wb.opts.whiteBalanceOver);
}

TEST(Options, NamingRules) {
    // Modes 1 and 4 fall back to 0 when -q is absent or 0, as "-n 1" and "-n 4 -q 0" show, while 3
    // and 9 stand without it. The final mode also decides about the -o name: 0 and 2 clear it,
    // whereas 3, 9 and the unset -1 keep it.
    struct Case {
        std::vector<std::string> args;
        int naming;
        std::string name;
    } cases[] = {
            {{"a.jpg"}, 1, ""},
            {{"-o", "out", "a.jpg"}, -1, "out"},
            {{"-n", "1", "a.jpg"}, 0, ""},
            {{"-n", "1", "-q", "2", "a.jpg"}, 1, ""},
            {{"-n", "4", "-q", "0", "-o", "out", "a.jpg"}, 0, ""},
            {{"-n", "2", "-q", "1", "-o", "out", "a.jpg"}, 2, ""},
            {{"-n", "3", "-o", "out", "a.jpg"}, 3, "out"},
            {{"-n", "9", "-o", "out", "a.jpg"}, 9, "out"},
            {{"-n", "0", "-o", "out", "a.jpg"}, 0, ""},
            {{"-ns", "5", "_x", "a.jpg"}, 5, ""},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        // The argument count is printed because several rows begin with the same -n and could not
        // be told apart by the first word.
        EXPECT_EQ(c.naming, p.opts.naming) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(c.name, p.opts.outputName) << c.args[0] << " " << c.args.size();
    }
    // -oo is -o with overwriting switched on; the name is stored in the same field.
    Parsed oo = parse({"-oo", "out", "a.jpg"});
    EXPECT_EQ(1, oo.opts.overwrite);
    EXPECT_EQ("out", oo.opts.outputName);
    // -ns takes two arguments, the mode and then the suffix, and suffixGiven records that a suffix
    // was named.
    Parsed ns = parse({"-ns", "2", "_sfx", "-q", "4", "a.jpg"});
    EXPECT_EQ("_sfx", ns.opts.suffix);
    EXPECT_EQ(1, ns.opts.suffixGiven);
}

TEST(Options, AlignmentNoiseAndHdrWords) {
    // Letters after the digit are separate switches: n keeps the image uncropped and s saves the
    // aligned pictures. The digit 2 itself brings perspective correction.
    Parsed a = parse({"-a2ns", "a.jpg"});
    EXPECT_EQ(2, a.opts.alignMode);
    EXPECT_EQ(1, a.opts.alignPerspective);
    EXPECT_EQ(1, a.opts.alignNoCrop);
    EXPECT_EQ(1, a.opts.alignSave);
    // -a3 shares mode 2 with -a2 and differs only in leaving perspective correction off.
    Parsed a3 = parse({"-a3", "a.jpg"});
    EXPECT_EQ(2, a3.opts.alignMode);
    EXPECT_EQ(0, a3.opts.alignPerspective);
    EXPECT_EQ(0, a3.opts.alignNoCrop);
    Parsed a1 = parse({"-a1s", "a.jpg"});
    EXPECT_EQ(1, a1.opts.alignMode);
    EXPECT_EQ(1, a1.opts.alignSave);

    // A word in mixed case matches nothing, although exr and EXRfile are both accepted in
    // SingleValues; the sum is 0 only if none of these flags was set.
    Parsed other = parse({"-h", "Exr", "a.jpg"});
    EXPECT_EQ(0, other.opts.hdrExr + other.opts.hdrTif16 + other.opts.hdrTif32 + other.opts.hdrRemove);
    // A later -h replaces the earlier one, so the exr flag has to be cleared again when tif32 is
    // read.
    Parsed last = parse({"-h", "exr", "-h", "tif32", "a.jpg"});
    EXPECT_EQ(0, last.opts.hdrExr);
    EXPECT_EQ(1, last.opts.hdrTif32);
}

TEST(Options, RawFinishingAndFlashValues) {
    // Contrast values are divided by 100: 50 becomes 0.5, and -30 after -cs becomes 0.3 without
    // its sign. Values smaller than 1 in size, here 0.5 and -0.5, end at exactly 0, not at 0.005.
    // The leading minus does not make a value an option.
    Parsed c = parse({"-ch", "50", "-cl", "0.5", "-cs", "-30", "-cd", "-0.5", "a.jpg"});
    EXPECT_FLOAT_EQ(0.5f, c.opts.contrastParams[0]);
    EXPECT_EQ(0.0f, c.opts.contrastParams[1]);
    EXPECT_FLOAT_EQ(0.3f, c.opts.contrastParams[2]);
    EXPECT_EQ(0.0f, c.opts.contrastParams[3]);
    // The -sa amount is stored as a factor, 1 + 50 / 100 = 1.5, while the -sr and -st values are
    // kept as typed.
    Parsed s = parse({"-sa", "50", "-sr", "1.5", "-st", "4", "a.jpg"});
    EXPECT_FLOAT_EQ(1.5f, s.opts.sharpenParams[0]);
    EXPECT_EQ(1.5f, s.opts.sharpenParams[1]);
    EXPECT_EQ(4.0f, s.opts.sharpenParams[2]);
    // A negative amount gives 0; it is not run through the same formula, which would make 0.95 of
    // -5.
    EXPECT_EQ(0.0f, parse({"-sa", "-5", "a.jpg"}).opts.sharpenParams[0]);

    // Three values follow in a fixed order: long side, short side, then whether to keep the ratio.
    Parsed rs = parse({"-rs", "800", "600", "1", "a.jpg"});
    EXPECT_EQ(800, rs.opts.resizeLong);
    EXPECT_EQ(600, rs.opts.resizeShort);
    EXPECT_EQ(1, rs.opts.resizeKeepRatio);

    // Any of the three flash options fills in what the others were not given: strength 50 and
    // boost 25. The next two cases reach the same defaults from the other side.
    Parsed f = parse({"-flash", "a.jpg", "b.jpg"});
    EXPECT_EQ(1, f.opts.flash);
    EXPECT_EQ(50, f.opts.flashStrength);
    EXPECT_EQ(25, f.opts.flashBoost);
    Parsed fs = parse({"-flashStrength", "30", "a.jpg"});
    EXPECT_EQ(30, fs.opts.flashStrength);
    EXPECT_EQ(25, fs.opts.flashBoost);
    // A boost of 80 comes down to 50, and the strength, not given here, takes its usual 50.
    Parsed fb = parse({"-flashBoost", "80", "a.jpg"});
    EXPECT_EQ(50, fb.opts.flashStrength);
    EXPECT_EQ(50, fb.opts.flashBoost);

    // These options share a long beginning, so the scan has to look at the rest of the word to
    // bring each value to its own field.
    Parsed w = parse(
            {"-watermarkFile", "w.bin", "-watermarkX", "10", "-watermarkY", "20", "-watermarkOpacity", "30", "a.jpg"});
    EXPECT_EQ("w.bin", w.opts.watermarkFile);
    EXPECT_EQ(10, w.opts.watermarkX);
    EXPECT_EQ(20, w.opts.watermarkY);
    EXPECT_EQ(30, w.opts.watermarkOpacity);

    Parsed sm = parse({"-sm", "-smw", "64", "-smh", "48", "-sms", "3", "-smb", "16", "a.jpg"});
    EXPECT_EQ(1, sm.opts.sharedMemory);
    // keepMerged is on although no option names it: it comes with the shared memory options.
    EXPECT_EQ(1, sm.opts.keepMerged);
    EXPECT_EQ(64, sm.opts.smWidth);
    EXPECT_EQ(48, sm.opts.smHeight);
    EXPECT_EQ(3, sm.opts.smSamples);
    EXPECT_EQ(16, sm.opts.smBits);
}

TEST(Options, TextsAreNotLimitedInLength) {
    // At 10000 characters a copy into a fixed-size buffer would return a shorter text, which the
    // comparisons of whole strings would show.
    std::string longName(10000, 'n');
    Parsed p = parse({"-d", longName, "-k", longName, "-x1", longName + ".xmp", "a.jpg"});
    EXPECT_EQ(longName, p.opts.destination);
    EXPECT_EQ(longName, p.opts.iptcKeyword);
    EXPECT_EQ(longName + ".xmp", p.opts.toneMapFile1);
}

TEST(Options, MethodsInRequestOrder) {
    vztest::ScratchDir dir;
    std::string average = dir.file("average.xmp");
    // The scan itself opens preset files, so the file must exist before parse is called.
    ASSERT_TRUE(vztest::writePresetFile(average, "Average"));
    // The preset and -0 both give code 14, yet both appear in the list. Only a repeated -0 or -1
    // is dropped, so repetition is judged by option and not by code.
    Parsed p = parse({"-x", average, "-xn", "Mine", "-1", "-0", "-2a", "1.5", "-4r", "20", "-t2", "-t1", "-0", "-1",
                      "-2b", "2", "a.jpg", "b.jpg"});
    ASSERT_EQ(0, p.status);
    // Presets, -0 and -1 while scanning, each of -0 and -1 once.
    EXPECT_EQ((std::vector<int>{14, 12, 14}), codes(p.methods));
    // -xn renames the preset read just before it.
    EXPECT_EQ("Mine", p.methods.methods[0].name);
    // The remaining methods are appended in a fixed order and not as typed: -2 gives 10, -4 gives
    // 11, then come -t1 and -t2, although -t2 stands first on the command line.
    appendCommandLineMethods(p.opts, p.methods);
    EXPECT_EQ((std::vector<int>{14, 12, 14, 10, 11, 1, 2}), codes(p.methods));
    // Positions run on from 0 without a gap across the methods added by the scan and those
    // appended later.
    for (std::size_t k = 0; k < p.methods.methods.size(); ++k)
        EXPECT_EQ(static_cast<int>(k), p.methods.methods[k].position);
    EXPECT_EQ("", p.methods.methods[1].name);
}

TEST(Options, SettingsOfCommandLineMethods) {
    // Each value goes to a different slot, and the values differ, so two swapped slots would show
    // in the comparison below.
    Parsed p = parse({"-2a", "1.5", "-2b", "2", "-2s", "3",   "-2c", "4",   "-2w", "5",   "-2k", "6",
                      "-2m", "7",   "-2h", "9", "-p",  "-4s", "0.5", "-4c", "0.7", "-4r", "20",  "a.jpg"});
    ASSERT_EQ(0, p.status);
    appendCommandLineMethods(p.opts, p.methods);
    ASSERT_EQ((std::vector<int>{10, 11}), codes(p.methods));
    // Every method carries 60 floats; slots that no option fills must be 0, which comparing the
    // whole vector checks as well.
    std::vector<float> fusion(60, 0.0f);
    // The 1 in slot 7 comes from -p, which takes no value. The 9 in slot 8 comes from -2h and
    // replaces that slot's default of 2.
    float head[9] = {1.5f, 2, 3, 4, 5, 6, 7, 1, 9};
    std::copy(head, head + 9, fusion.begin());
    EXPECT_EQ(fusion, p.methods.methods[0].settings);
    std::vector<float> intensive(60, 0.0f);
    intensive[intensive_setting::strength] = 0.5f;
    intensive[intensive_setting::saturation] = 0.7f;
    intensive[intensive_setting::radius] = 20;
    EXPECT_EQ(intensive, p.methods.methods[1].settings);

    // -bl and -p set Fusion Natural values without asking for the method.
    Parsed bl = parse({"-bl", "3", "-p", "a.jpg"});
    appendCommandLineMethods(bl.opts, bl.methods);
    EXPECT_TRUE(bl.methods.methods.empty());
    EXPECT_EQ(3.0f, bl.opts.fusionSettings[fusion_setting::brightnessGain]);

    // Defaults: Fusion Natural setting 8 is 2, Intensive radius 40.
    Parsed d = parse({"-2", "-4", "a.jpg"});
    appendCommandLineMethods(d.opts, d.methods);
    ASSERT_EQ(2u, d.methods.methods.size());
    EXPECT_EQ(2.0f, d.methods.methods[0].settings[fusion_setting::levelStrength]);
    EXPECT_EQ(40.0f, d.methods.methods[1].settings[intensive_setting::radius]);
}

TEST(Options, ToneMappersWithoutSettingsFilesTakeDefaults) {
    vztest::ScratchDir dir;
    std::string plain = dir.file("plain.xmp");
    ASSERT_TRUE(vztest::writeFileText(plain, vztest::xmpWithoutSettings()));
    tmParam enhancer{};
    // The expected values come from the tone mapping code itself, so this test follows its
    // defaults and does not repeat the numbers.
    tmparam_default(1, 0, &enhancer);
    std::vector<float> enhancerDefaults(enhancer.v, enhancer.v + 60);
    // Three ways to have no settings must give the same result: no file named, a file that holds
    // none, and a file that does not exist.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-z", "-t1", "-t2", "a.jpg"},
          {"-z", "-t1", "-x1", plain, "-t2", "-x2", plain, "a.jpg"},
          {"-z", "-t1", "-x1", dir.file("missing.xmp"), "-t2", "-x2", dir.file("none.xmp"), "a.jpg"}}) {
        Parsed p = parse(args);
        // Set after parse, which ends with isCL at 1, and put back before ASSERT_EQ, since a
        // failing ASSERT_EQ leaves the test at once and would skip a later reset.
        isCL = 0;
        appendCommandLineMethods(p.opts, p.methods);
        isCL = 1;
        ASSERT_EQ((std::vector<int>{1, 2}), codes(p.methods));
        EXPECT_EQ(enhancerDefaults, p.methods.methods[0].settings);
        EXPECT_EQ(std::vector<float>(60, 0.0f), p.methods.methods[1].settings);
    }
}

TEST(Options, HdrRequestAndMethodCount) {
    // A tone mapper wants a merged HDR image only when there are several sources: -t1 gives 0 for
    // one file and 1 for two. A ghost mask file brings a merge with -2 but not with -4. The count
    // is 1 for -3 alone, and the merge that -t1 implies adds nothing to it.
    struct Case {
        std::vector<std::string> args;
        int hdrWanted;
        int methodCount;
    } cases[] = {
            {{"-3", "a.jpg"}, 1, 1},
            {{"-t1", "a.jpg"}, 0, 1},
            {{"-t1", "a.jpg", "b.jpg"}, 1, 1},
            {{"-0", "-1", "a.jpg", "b.jpg"}, 0, 2},
            {{"-gmf", "mask.bin", "-2", "a.jpg", "b.jpg"}, 1, 1},
            {{"-gmf", "mask.bin", "-4", "a.jpg", "b.jpg"}, 0, 1},
            {{"a.jpg"}, 0, 0},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        isCL = 0;
        appendCommandLineMethods(p.opts, p.methods);
        // Runs after the append, so that the methods asked for by option are already in the list
        // when the HDR request is settled.
        settleHdrRequest(p.opts, p.methods);
        isCL = 1;
        EXPECT_EQ(c.hdrWanted, p.opts.hdrWanted) << c.args[0];
        EXPECT_EQ(c.methodCount, p.opts.methodCount) << c.args[0];
    }
    // Saving as tif16 makes the run keep its merged image, while exr, tried next, does not.
    Parsed tif = parse({"-h", "tif16", "-3", "a.jpg"});
    settleHdrRequest(tif.opts, tif.methods);
    EXPECT_EQ(1, tif.opts.keepMerged);
    Parsed exr = parse({"-h", "exr", "-3", "a.jpg"});
    settleHdrRequest(exr.opts, exr.methods);
    EXPECT_EQ(0, exr.opts.keepMerged);
}

TEST(Options, StripModeSwitchesOtherWorkOff) {
    // Nearly everything strip mode gives up is requested at once, so the zeros and -1 checked
    // below are the work of the rules and not values that were never set.
    Parsed p = parse({"-z", "-mh", "-3", "-0", "-2", "-a2", "-g", "10", "-no1", "-ca", "-t1", "a.tif", "b.tif"});
    isCL = 0;
    appendCommandLineMethods(p.opts, p.methods);
    settleHdrRequest(p.opts, p.methods);
    EXPECT_EQ(0, applyStripModeRules(p.opts, p.methods, 1));
    isCL = 1;
    // Of the three methods, -0 (14), -2 (10) and -t1 (1), only the tone mapper survives.
    EXPECT_EQ((std::vector<int>{1}), codes(p.methods));
    // The survivor keeps the position it had among the three, 2, because removing the others does
    // not renumber the list.
    EXPECT_EQ(2, p.methods.methods[0].position);
    EXPECT_EQ(0, p.opts.alignMode);
    EXPECT_EQ(0, p.opts.ghostRemoval);
    EXPECT_EQ(-1, p.opts.noiseLevel);
    EXPECT_EQ(0, p.opts.keepSources);
    EXPECT_EQ(1, p.opts.outOfCore);

    // -no9 has no merged image to work on: it goes, with its message.
    Parsed merged = parse({"-mh", "-3", "-no9", "a.tif"});
    settleHdrRequest(merged.opts, merged.methods);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, applyStripModeRules(merged.opts, merged.methods, 1));
    EXPECT_EQ("-no9 option not available when -m option selected.\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(-1, merged.opts.noiseLevel);
    // With one source outOfCore also ends at 0, whereas the run with two sources above kept it at
    // 1.
    EXPECT_EQ(0, merged.opts.outOfCore);

    // The same options go through again, with outOfCore already 0 from the first call; a third
    // argument of 2 in place of 1 is enough for -105.
    EXPECT_EQ(-105, applyStripModeRules(merged.opts, merged.methods, 2));
    // Two sources with -0 alone give no HDR request, and strip mode answers that with -106.
    Parsed noHdr = parse({"-mh", "-0", "a.tif", "b.tif"});
    settleHdrRequest(noHdr.opts, noHdr.methods);
    EXPECT_EQ(-106, applyStripModeRules(noHdr.opts, noHdr.methods, 1));
    // Without an -m option the rules do not apply, so the third argument of 2 that gave -105 above
    // is accepted here.
    Parsed off = parse({"-0", "a.jpg"});
    EXPECT_EQ(0, applyStripModeRules(off.opts, off.methods, 2));
}

TEST(Options, NothingToDo) {
    // A source alone passes the checks of parse but asks for no result, hence -102. The two cases
    // after it show that a lens list or an HDR merge counts as work even when the method list is
    // empty.
    Parsed none = parse({"a.jpg"});
    settleHdrRequest(none.opts, none.methods);
    EXPECT_EQ(-102, checkSomethingToDo(none.opts, none.methods));
    Parsed lens = parse({"-lenslist", "a.cr2"});
    settleHdrRequest(lens.opts, lens.methods);
    EXPECT_EQ(0, checkSomethingToDo(lens.opts, lens.methods));
    Parsed hdr = parse({"-3", "a.jpg"});
    settleHdrRequest(hdr.opts, hdr.methods);
    EXPECT_EQ(0, checkSomethingToDo(hdr.opts, hdr.methods));
}

}  // namespace

// Options that set one value each: the value the scan and the checks leave.
TEST(Options, SingleValues) {
    // Each row names its field through a pointer to member, so one loop can check any int option.
    // The rows also fix the limits: -mp is held to 1..32, and -bi 12 falls back to 8. For -if an
    // unknown word gives 0, while -1 is left for no option at all. Where two options set one
    // field, as -gh and -gn do, the later one counts.
    struct IntCase {
        std::vector<std::string> args;
        int RunOptions::*field;
        int want;
    } ints[] = {
            {{"-gh", "-gn", "a.jpg"}, &RunOptions::ghostStrength, 50},
            {{"-gn", "-gh", "a.jpg"}, &RunOptions::ghostStrength, 90},
            {{"-g", "30", "a.jpg"}, &RunOptions::ghostStrength, 30},
            {{"-j", "50", "-j", "75", "a.jpg"}, &RunOptions::jpegQuality, 75},
            {{"-gm", "a.jpg"}, &RunOptions::ghostRemoval, 1},
            {{"-bi", "12", "a.jpg"}, &RunOptions::outputBits, 8},
            {{"-bi", "16", "a.jpg"}, &RunOptions::outputBits, 16},
            {{"-mp", "0", "a.jpg"}, &RunOptions::workerCount, 1},
            {{"-mp", "99", "a.jpg"}, &RunOptions::workerCount, 32},
            {{"-mp", "-4", "a.jpg"}, &RunOptions::workerCount, 1},
            {{"-wb", "5500", "a.jpg"}, &RunOptions::whiteBalance, 5500},
            {{"-no0", "a.jpg"}, &RunOptions::noiseLevel, 0},
            {{"-no1", "a.jpg"}, &RunOptions::noiseLevel, 1},
            {{"-no2", "a.jpg"}, &RunOptions::noiseLevel, 2},
            {{"-no9", "a.jpg"}, &RunOptions::noiseLevel, 10},
            {{"-nox", "a.jpg"}, &RunOptions::noiseLevel, 0},
            {{"-nr", "60", "a.jpg"}, &RunOptions::noiseStrength, 60},
            {{"-h", "exr", "a.jpg"}, &RunOptions::hdrExr, 1},
            {{"-h", "EXRfile", "a.jpg"}, &RunOptions::hdrExr, 1},
            {{"-h", "TIF16", "a.jpg"}, &RunOptions::hdrTif16, 1},
            {{"-h", "tif32", "a.jpg"}, &RunOptions::hdrTif32, 1},
            {{"-h", "dng32", "a.jpg"}, &RunOptions::hdrDng32, 1},
            {{"-h", "REMOVE", "a.jpg"}, &RunOptions::hdrRemove, 1},
            {{"-hn", "a.jpg"}, &RunOptions::hdrNormalize, 1},
            {{"-hr", "a.jpg"}, &RunOptions::rawHighlight, 1},
            {{"-rb", "fixed", "a.jpg"}, &RunOptions::rawBrightnessMode, 30},
            {{"-r", "7", "-rb", "auto", "a.jpg"}, &RunOptions::rawBrightnessMode, 0},
            {{"-r", "7", "a.jpg"}, &RunOptions::rawBrightnessMode, 7},
            {{"-co", "2", "a.jpg"}, &RunOptions::rawColorSpace, 2},
            {{"-tr", "a.jpg"}, &RunOptions::rawTiff, 1},
            {{"-if", "JPEG", "a.jpg"}, &RunOptions::inputType, 2},
            {{"-if", "tif", "a.jpg"}, &RunOptions::inputType, 1},
            {{"-if", "xyz", "a.jpg"}, &RunOptions::inputType, 0},
            {{"-fixmoire", "a.jpg"}, &RunOptions::fixMoire, 1},
            {{"-fixmoire3", "a.jpg"}, &RunOptions::fixMoire, 3},
            {{"-fixmoire0", "a.jpg"}, &RunOptions::fixMoire, 0},
            {{"-q", "7", "a.jpg"}, &RunOptions::setNumber, 7},
            {{"-cu", "3", "a.jpg"}, &RunOptions::curveMode, 3},
            {{"-ca", "a.jpg"}, &RunOptions::keepSources, 1},
            {{"-lenslist", "a.jpg"}, &RunOptions::lensList, 1},
            {{"-md", "-mk", "-mh", "a.jpg"}, &RunOptions::outOfCore, 1},
    };
    for (const IntCase &c : ints) EXPECT_EQ(c.want, parse(c.args).opts.*c.field) << c.args[0] << " " << c.args[1];
    // The shift is held to 1..40, so -3 becomes 1 and 55 becomes 40; 0 is treated differently and
    // selects the default of 15.
    struct FloatCase {
        std::vector<std::string> args;
        float RunOptions::*field;
        float want;
    } floats[] = {
            {{"-am", "0", "a.jpg"}, &RunOptions::alignMaxShift, 15.0f},
            {{"-am", "-3", "a.jpg"}, &RunOptions::alignMaxShift, 1.0f},
            {{"-am", "55", "a.jpg"}, &RunOptions::alignMaxShift, 40.0f},
            {{"-am", "12.5", "a.jpg"}, &RunOptions::alignMaxShift, 12.5f},
    };
    for (const FloatCase &c : floats) EXPECT_EQ(c.want, parse(c.args).opts.*c.field) << c.args[0] << " " << c.args[1];
    struct TextCase {
        std::vector<std::string> args;
        std::string RunOptions::*field;
        std::string want;
    } texts[] = {
            {{"-dbgx", "/out/", "a.jpg"}, &RunOptions::destination, "/out/"},
            {{"-ofdf", "list.txt", "a.jpg"}, &RunOptions::listFile, "list.txt"},
            {{"-k", "kw", "a.jpg"}, &RunOptions::iptcKeyword, "kw"},
            {{"-sd", "/swap", "a.jpg"}, &RunOptions::swapFolder, "/swap"},
            {{"-s", "jpg", "a.jpg"}, &RunOptions::outputFormat, "jpg"},
    };
    for (const TextCase &c : texts) EXPECT_EQ(c.want, parse(c.args).opts.*c.field) << c.args[0];
    // -101 is a spacing out of range and -100 a value that is not a usable number. In the second
    // row 12 is taken by -e, which leaves no source, and the missing source (-102) is reported
    // ahead of the bad spacing.
    struct StatusCase {
        std::vector<std::string> args;
        int status;
    } statuses[] = {
            {{"-e", "12", "a.jpg"}, -101},
            {{"-e", "12"}, -102},
            {{"-2a", "inf", "a.jpg"}, -100},
            {{"-sa", "nan", "a.jpg"}, -100},
    };
    for (const StatusCase &c : statuses) EXPECT_EQ(c.status, parse(c.args).status) << c.args[0] << " " << c.args[1];
}

// Every option that takes a number refuses a value that is not wholly one,
// naming the value and the option; a value that is one keeps its meaning.
TEST(Options, NumbersMustBeWhole) {
    // One row describes one value position. The argument list becomes words, the value tried,
    // after, then a.jpg, so the three numbers of -rs need three rows: the middle one builds -rs
    // 800 VALUE 1 a.jpg.
    struct Option {
        std::vector<std::string> words;  // the option and any values before the one tried
        bool whole;                      // takes a whole number
        std::vector<std::string> after;  // values after the one tried
    } options[] = {
            {{"-2c"}, true, {}},
            {{"-2a"}, false, {}},
            {{"-2r"}, false, {}},
            {{"-2b"}, false, {}},
            {{"-2s"}, false, {}},
            {{"-2w"}, false, {}},
            {{"-2k"}, false, {}},
            {{"-2m"}, false, {}},
            {{"-2h"}, false, {}},
            {{"-4s"}, false, {}},
            {{"-4c"}, false, {}},
            {{"-4r"}, true, {}},
            {{"-am"}, false, {}},
            {{"-bl"}, false, {}},
            {{"-bi"}, true, {}},
            {{"-co"}, true, {}},
            {{"-ch"}, false, {}},
            {{"-cl"}, false, {}},
            {{"-cs"}, false, {}},
            {{"-cd"}, false, {}},
            {{"-cu"}, true, {}},
            {{"-e"}, false, {}},
            {{"-ef"}, false, {}},
            {{"-flashStrength"}, true, {}},
            {{"-flashBoost"}, true, {}},
            {{"-g"}, true, {}},
            {{"-go"}, false, {}},
            {{"-gmw"}, true, {}},
            {{"-gmh"}, true, {}},
            {{"-gmn"}, true, {}},
            {{"-j"}, true, {}},
            {{"-mp"}, true, {}},
            {{"-nr"}, true, {}},
            {{"-n"}, true, {}},
            {{"-ns"}, true, {"_x"}},
            {{"-q"}, true, {}},
            {{"-r"}, true, {}},
            {{"-rs"}, true, {"600", "1"}},
            {{"-rs", "800"}, true, {"1"}},
            {{"-rs", "800", "600"}, true, {}},
            {{"-sa"}, false, {}},
            {{"-sr"}, false, {}},
            {{"-st"}, false, {}},
            {{"-smw"}, true, {}},
            {{"-smh"}, true, {}},
            {{"-sms"}, true, {}},
            {{"-smb"}, true, {}},
            {{"-watermarkX"}, true, {}},
            {{"-watermarkY"}, true, {}},
            {{"-watermarkOpacity"}, true, {}},
            {{"-wb"}, true, {}},
            {{"-wbu"}, true, {}},
            {{"-wbn"}, true, {}},
            {{"-wbo"}, true, {}},
    };
    // The first entry ends in the letter O. Several others, such as 0x10, nan, inf and " 5", are
    // ones strtod would accept, so the option parser has to be stricter than that.
    const std::vector<std::string> notNumbers = {"9O", "abc", "",   " 5",  "5 ",  "0x10", "1,5", "-",
                                                 "+",  "e5",  "1e", "nan", "inf", "--5",  "5%"};
    // An exponent is refused by whole-number options even when the result is whole, as with 1e2,
    // while plain decimals such as 2.5 are accepted by them.
    const std::vector<std::string> notWhole = {"1e2", "2E-1", "5e0"};
    const std::vector<std::string> numbers = {"5", "+5", "-5", "0", "007", "2.5", "-.5", "5."};
    const std::vector<std::string> decimals = {"1e1", "2E-1"};
    // Returns the parse result together with what was written to stderr. The checks are left out,
    // so a status other than 0 comes from reading the number and not from its range.
    auto tryValue = [](const Option &o, const std::string &value) {
        std::vector<std::string> args = o.words;
        args.push_back(value);
        args.insert(args.end(), o.after.begin(), o.after.end());
        args.push_back("a.jpg");
        // Each capture has to be closed by GetCapturedStderr before the next one starts, because
        // gtest allows a single stderr capture at a time.
        testing::internal::CaptureStderr();
        Parsed p = parse(args, false);
        return std::make_pair(p, testing::internal::GetCapturedStderr());
    };
    for (const Option &o : options) {
        std::vector<std::string> refused = notNumbers;
        if (o.whole) refused.insert(refused.end(), notWhole.begin(), notWhole.end());
        for (const std::string &v : refused) {
            const auto r = tryValue(o, v);
            EXPECT_EQ(-100, r.first.status) << o.words[0] << " \"" << v << "\"";
            // The message names the option word and not the position, so a bad third number of -rs
            // is still reported as following -rs.
            EXPECT_EQ("Invalid number \"" + v + "\" after option " + o.words[0] + ".\n", r.second)
                    << o.words[0] << " \"" << v << "\"";
        }
        std::vector<std::string> taken = numbers;
        if (!o.whole) taken.insert(taken.end(), decimals.begin(), decimals.end());
        for (const std::string &v : taken) {
            const auto r = tryValue(o, v);
            EXPECT_EQ(0, r.first.status) << o.words[0] << " " << v << r.second;
            // Shows that the value was consumed, including -5 and -.5, which begin like options.
            EXPECT_EQ((std::vector<std::string>{"a.jpg"}), r.first.opts.sources) << o.words[0] << " " << v;
        }
    }
    // The moire fix's number is glued to the option.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-100, parse({"-fixmoire3x", "a.jpg"}, false).status);
    EXPECT_EQ("Invalid number \"3x\" after option -fixmoire.\n", testing::internal::GetCapturedStderr());
    // Text that does not start like a number is not read as one, so -fixmoirex counts as plain
    // -fixmoire and gives 1, whereas 3x above is refused.
    EXPECT_EQ(1, parse({"-fixmoirex", "a.jpg"}, false).opts.fixMoire);
}

// Numbers keep the meaning they had: whole numbers beyond the int range
// clamp, and the ranges of each value are applied as before.
TEST(Options, NumbersKeepTheirMeaning) {
    EXPECT_EQ(90, parse({"-j", "+90", "a.jpg"}).opts.jpegQuality);
    // The checks put no lower limit on the quality, so a negative value arrives unchanged.
    EXPECT_EQ(-7, parse({"-j", "-7", "a.jpg"}).opts.jpegQuality);
    // A whole-number option takes the whole part of a decimal.
    EXPECT_EQ(90, parse({"-j", "90.5", "a.jpg"}).opts.jpegQuality);
    // The fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(3, parse({"-g", "3.9", "a.jpg"}).opts.ghostStrength);
    EXPECT_EQ(2147483647, parse({"-watermarkX", "99999999999", "a.jpg"}).opts.watermarkX);
    EXPECT_EQ(-5, parse({"-watermarkOpacity", "-5", "a.jpg"}).opts.watermarkOpacity);
    EXPECT_EQ(32, parse({"-mp", "40", "a.jpg"}).opts.workerCount);
    // The exponent form is read as 25, which gives 1 + 25 / 100.
    EXPECT_FLOAT_EQ(1.25f, parse({"-sa", "25e0", "a.jpg"}).opts.sharpenParams[0]);
    // 4e1 is exactly the upper limit of 40, and 1e9 on the next line is brought down to it.
    EXPECT_EQ(40.0f, parse({"-am", "4e1", "a.jpg"}).opts.alignMaxShift);
    EXPECT_EQ(40.0f, parse({"-am", "1e9", "a.jpg"}).opts.alignMaxShift);
    // A spacing too large for a float is one outside 0..10.
    EXPECT_EQ(-101, parse({"-e", "1e60", "a.jpg"}).status);
    // A value missing at the very end reads 0: the run lacks sources.
    EXPECT_EQ(-102, parse({"-rs", "800"}).status);
    EXPECT_EQ(-102, parse({"-watermarkX"}).status);
}

// The -o name is that of every result: one that would give hidden files or
// no name at all is refused like an option error. Missing at the very end,
// the name reads empty and the run lacks sources.
TEST(Options, OutputNameMustNameAFile) {
    // Both spellings follow the same name rule, and the message must repeat the one that was
    // typed.
    for (const char *option : {"-o", "-oo"}) {
        // The rule looks at the part after the last slash: "out/" leaves it empty, and "out/.x"
        // leaves one that begins with a dot.
        for (const std::string name : {"", "out/", ".hidden", "out/.x", ".", ".."}) {
            testing::internal::CaptureStderr();
            Parsed p = parse({option, name, "a.jpg"});
            EXPECT_EQ(-100, p.status) << option << " \"" << name << "\"";
            EXPECT_EQ("Invalid name \"" + name + "\" after option " + option +
                              ": the results' name, after any folder, must not be empty or begin with \".\".\n",
                      testing::internal::GetCapturedStderr());
        }
        // Dots are fine elsewhere, as in the folders "./", "../" and "a.b/" or inside the name
        // itself, as in "r.v2".
        for (const std::string name : {"r", "out/r", "./r", "../r", "r.v2", "a.b/r"}) {
            Parsed p = parse({option, name, "a.jpg"});
            EXPECT_EQ(0, p.status) << name;
            EXPECT_EQ(name, p.opts.outputName);
        }
    }
    EXPECT_EQ(-102, parse({"-o"}).status);
}
