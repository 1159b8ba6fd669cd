package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.util.Arrays;
import java.util.Collections;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A process killed while it downloads or installs a newer ad must leave the cache usable: a fresh
 * process, off Wi-Fi, still shows an ad with a complete media file of its own, the old one or the
 * new one, that the record names, and its look leaves no file that no record names.
 */
class EngineCrashTest {
  private static final int NEW_SIZE = 150_000;
  private static AdServer server;
  private static int run;

  @BeforeAll
  static void start() throws IOException {
    server = new AdServer();
  }

  @AfterAll
  static void stop() {
    server.close();
  }

  /** A child JVM with its own cache root. */
  private static final class Child extends ChildJvm {
    Child(File root, String... args) throws IOException {
      super(CrashChild.class, Collections.singletonMap("TOVIAD_CACHE_ROOT", root.getPath() + "/"),
          args);
    }
  }

  private static final Pattern DELIVERY =
      Pattern.compile("DELIVERY code=(-?\\d+) name=(\\S*) filePath=(.*)");

  static Stream<Arguments> killPoints() {
    // time-out of the newer ad's request, body bytes sent when the child is
    // killed, and the record file the kill also waits for ("": none) to name
    // the new media: the download (450 ms) ends inside a 5 s time-out and is
    // installed, or after the 200 ms cache timer and is kept pending
    return Stream.of(
        Arguments.of(5_000, 40_000, ""),
        Arguments.of(5_000, 110_000, ""),
        Arguments.of(5_000, NEW_SIZE, ""),
        Arguments.of(5_000, NEW_SIZE, "data.txt"),
        Arguments.of(200, 70_000, ""),
        Arguments.of(200, NEW_SIZE, ""),
        Arguments.of(200, NEW_SIZE, "data.txt.bak"));
  }

  /** The media file name that a record file names, or null without a whole record. */
  private static String namedBy(File record) {
    String p = CacheRecord.filePathOf(record);
    return p == null || p.equals("null") ? null : new File(p).getName();
  }

  @ParameterizedTest(name = "time-out {0} ms, killed after {1} bytes and a written {2}")
  @MethodSource("killPoints")
  void aKilledDownloadLeavesACompleteAd(int timeOut, int killAfter, String killedOnceWritten)
      throws Exception {
    int n = ++run;
    File root = new File(new File(Engine.parentOfRoots(), "crash" + n), "ToviAD");
    String pub = "pubcrash" + n;
    String adl = "adlcrash" + n;
    File dir = new File(root, pub + "/" + adl);
    byte[] oldPic = Engine.mediaBytes(20_000, 100 + n);
    byte[] newPic = Engine.mediaBytes(NEW_SIZE, 200 + n);
    AdServer.Reply slow = AdServer.Reply.bytes(newPic, "image/png").drip(5_000, 15);
    server.onAdSequence(adl,
        AdXml.media(2, "old", server.media(adl + "-old.png", oldPic)).reply(),
        AdXml.media(2, "new", server.media(adl + "-new.png", slow)).reply());

    Child installer = new Child(root, "install", server.adBase(), pub, adl,
        Integer.toString(timeOut));
    try {
      assertTrue(installer.awaitLine("REQUESTED AGAIN", 15_000),
          "the first child installed an ad: " + installer.lines);
      assertTrue(installer.line("DELIVERY").startsWith("DELIVERY code=0 name=old"),
          installer.line("DELIVERY"));
      assertTrue(Waits.eventually(() -> slow.sent.get() >= killAfter, 15_000),
          "the newer media is under way: " + slow.sent.get() + " bytes");
      if (!killedOnceWritten.isEmpty()) {
        File record = new File(dir, killedOnceWritten);
        assertTrue(Waits.eventually(() -> CacheRecord.isStored(record, "new"), 15_000),
            "the download's record is written: " + Arrays.toString(dir.list()));
      }
    } finally {
      installer.process.destroyForcibly();
      installer.process.waitFor(10, TimeUnit.SECONDS);
    }
    installer.assertNoCheckJniComplaint();

    // What the kill left decides what the next process shows: a whole
    // pending record (written only once its media file is complete and
    // synced) is promoted by the next look, which spares the media file of
    // the record it replaces until the next switch; otherwise the installed
    // record stays.
    String installed = namedBy(new File(dir, "data.txt"));
    String pending = namedBy(new File(dir, "data.txt.bak"));
    boolean promoted = pending != null && new File(dir, pending).isFile();
    String wantName = promoted ? "new" : installed == null ? null
        : Arrays.equals(newPic, Engine.read(new File(dir, installed))) ? "new" : "old";
    TreeSet<String> before = new TreeSet<>(Arrays.asList(dir.list()));

    Child shower = new Child(root, "show", server.adBase(), pub, adl, "400");
    assertTrue(shower.process.waitFor(20, TimeUnit.SECONDS), "the second child ended");
    shower.assertNoCheckJniComplaint();
    assertEquals(0, shower.process.exitValue(), "second child: " + shower.lines);
    Matcher m = DELIVERY.matcher(String.valueOf(shower.line("DELIVERY")));
    assertTrue(m.matches(), "second child: " + shower.lines);
    assertEquals("0", m.group(1), "an ad is shown after the crash: " + shower.lines);
    String name = m.group(2);
    File media = new File(m.group(3));
    assertEquals(wantName, name, "the ad the kill left (files then: " + before + ")");
    assertEquals(dir, media.getParentFile());
    assertTrue(media.getName().matches(Pattern.quote(adl) + "-[0-9]+\\.png"), media.getName());
    assertEquals(promoted ? pending : installed, media.getName(), "files then: " + before);
    assertArrayEquals(name.equals("old") ? oldPic : newPic, Engine.read(media),
        "the media file of the '" + name + "' ad is whole");
    assertEquals(media.getPath(), CacheRecord.filePathOf(new File(dir, "data.txt")),
        "the record names the file shown");
    // The new process's look swept what no record names: a partial
    // download, a stale temporary record, the replaced ad's file (unless
    // that look itself replaced it).
    TreeSet<String> named = new TreeSet<>(Arrays.asList("data.txt", media.getName()));
    if (promoted && installed != null) {
      named.add(installed);
    }
    assertEquals(named, new TreeSet<>(Arrays.asList(dir.list())),
        "only named files are left (files then: " + before + ")");
  }
}
