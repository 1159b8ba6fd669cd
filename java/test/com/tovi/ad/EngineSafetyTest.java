package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What a shown ad may rely on and what the cache folder cannot be turned into: a media file that a
 * view was given never changes, a record that cannot be switched leaves the previous ad whole,
 * links and FIFOs planted in a location are never followed or waited on, files nobody names are
 * swept, broken and oversized answers leave the cached ad, and the view hears of a new ad before
 * the disk work for it is done.
 *
 * <p>Every link planted here points at a file inside this run's own temporary folder.
 */
class EngineSafetyTest extends WithAdServer {

  /** The one delivery of the view, read once the engine has done what the request led to. */
  private static AdView.Delivery only(RecordingView view) throws InterruptedException {
    assertTrue(view.awaitDeliveries(1, Engine.WAIT_MS), "no delivery");
    Engine.drain(server);
    List<AdView.Delivery> got = view.deliveries();
    assertEquals(1, got.size(), Engine.describe(got));
    return got.get(0);
  }

  private static AdView.Delivery fromCache(Engine.Loc loc) throws InterruptedException {
    Ad_Utils.setWiFi(false);
    RecordingView view;
    try {
      view = Engine.ask(Engine.request(server.adBase(), loc, 400), "offline " + loc);
    } finally {
      Ad_Utils.setWiFi(true);
    }
    return only(view);
  }

  private static String storedName(Engine.Loc loc) {
    try {
      byte[] b = Engine.read(loc.data());
      return b.length == CacheRecord.SIZE ? String.valueOf(CacheRecord.decode(b).get("name")) : "";
    } catch (IOException e) {
      return "";
    }
  }

  private static AdXml mediaAd(Engine.Loc loc, String name, String file, byte[] bytes) {
    return AdXml.media(0, name, server.media(loc.adl + "/" + file, bytes));
  }

  /** A folder for victim files inside this run's own temporary folder. */
  private static File victims(String tag) {
    File dir = new File(Engine.parentOfRoots(), "victims-" + tag);
    dir.mkdirs();
    return dir;
  }

  // ------------------------------------------------------------ the shown file

  @Test
  void aShownMediaFileKeepsItsAdWhileLaterAdsAreInstalled() throws Exception {
    Engine.Loc loc = Engine.loc("keep");
    byte[] a = Engine.mediaBytes(30_000, 1);
    byte[] b = Engine.mediaBytes(30_000, 2);
    byte[] c = Engine.mediaBytes(30_000, 3);
    server.onAd(loc.adl, mediaAd(loc, "A", "a.png", a).reply());
    AdView.Delivery shownA = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "A"));
    assertEquals("A", shownA.data.name);
    File fileA = new File(shownA.data.filePath);

    // View B's request installs another ad of the same kind while A is on screen.
    server.onAd(loc.adl, mediaAd(loc, "B", "b.png", b).reply());
    AdView.Delivery shownB = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "B"));
    assertEquals("B", shownB.data.name);
    assertTrue(Waits.eventually(() -> storedName(loc).equals("B"), Engine.WAIT_MS));
    assertArrayEquals(a, Engine.read(fileA), "view A's file still holds ad A");

    // A short time-out shows the cached ad at once; the answer installs ad C.
    server.onAd(loc.adl, mediaAd(loc, "C", "c.png", c).reply());
    AdView.Delivery cached = only(Engine.ask(Engine.request(server.adBase(), loc, 100), "cached"));
    assertEquals("B", cached.data.name);
    assertEquals(shownB.data.filePath, cached.data.filePath);
    assertTrue(Waits.eventually(() -> storedName(loc).equals("C"), Engine.WAIT_MS));
    Engine.drain(server);
    assertArrayEquals(b, Engine.read(new File(cached.data.filePath)),
        "the cached ad's file still holds ad B after C was installed");
    assertNotEquals(cached.data.filePath, CacheRecord.filePathOf(loc.data()));
  }

  // A record rename that fails (an I/O error; here an immutable data.txt) must
  // leave the previous record naming the previous ad's own media file.
  @Test
  void aRecordThatCannotBeSwitchedLeavesThePreviousAdWhole() throws Exception {
    Engine.Loc loc = Engine.loc("immut");
    byte[] a = Engine.mediaBytes(20_000, 4);
    byte[] b = Engine.mediaBytes(20_000, 5);
    server.onAd(loc.adl, mediaAd(loc, "A", "a.png", a).reply());
    assertEquals("A", only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "A")).data.name);
    assertTrue(Waits.eventually(() -> storedName(loc).equals("A"), Engine.WAIT_MS));
    assumeTrue(chattr("+i", loc.data()), "the file system takes no immutable flag");
    try {
      server.onAd(loc.adl, mediaAd(loc, "B", "b.png", b).reply());
      only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "B"));
      AdView.Delivery next = fromCache(loc);
      assertEquals("A", next.data.name);
      assertArrayEquals(a, Engine.read(new File(next.data.filePath)),
          "the previous record shows the previous ad's own picture");
    } finally {
      chattr("-i", loc.data());
    }
  }

  private static boolean chattr(String flag, File f) throws Exception {
    try {
      Process p = new ProcessBuilder("chattr", flag, f.getPath()).redirectErrorStream(true).start();
      return p.waitFor(10, TimeUnit.SECONDS) && p.exitValue() == 0;
    } catch (IOException e) {
      return false;
    }
  }

  // ------------------------------------------------------------ planted entries

  static Stream<Arguments> plantedNames() {
    return Stream.of(
        Arguments.of("data.txt.tmp", false), Arguments.of("data.txt.tmp", true),
        Arguments.of("data.txt.bak.tmp", false), Arguments.of("data.txt.bak.tmp", true),
        Arguments.of("data.txt.bak", false), Arguments.of("data.txt.bak", true),
        Arguments.of("data.txt", false), Arguments.of("data.txt", true),
        Arguments.of("{adl}.ppp.download", false), Arguments.of("{adl}.ppp.download", true),
        Arguments.of("{adl}.ppp", false), Arguments.of("{adl}.ppp", true));
  }

  // A link at a cache name, dangling or to an existing file: a text ad, a
  // late media ad (pending) and its promotion with the next media ad go
  // through every record name; nothing outside the location is made or
  // written, and the ads still arrive.
  @ParameterizedTest(name = "a link at {0}, its target there: {1}")
  @MethodSource("plantedNames")
  void aLinkAtACacheNameIsNeverFollowed(String name, boolean targetThere) throws Exception {
    Engine.Loc loc = Engine.loc("link");
    File victimDir = victims(loc.adl);
    File victim = new File(victimDir, "victim");
    byte[] kept = "do not touch".getBytes(StandardCharsets.US_ASCII);
    if (targetThere) {
      Engine.write(victim, kept);
    }
    // The cached ad first: planting it writes data.txt.
    Engine.plantTextAd(loc, "cached");
    File at = new File(loc.dir(), name.replace("{adl}", loc.adl));
    Files.deleteIfExists(at.toPath());
    Files.createSymbolicLink(at.toPath(), victim.toPath());

    server.onAd(loc.adl, AdXml.text("words", "w").reply());
    assertEquals("words",
        only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "text")).data.name);
    assertTrue(Waits.eventually(() -> storedName(loc).equals("words"), Engine.WAIT_MS));

    byte[] late = Engine.mediaBytes(70_000, 6);
    AdServer.Gate gate = server.gate();
    server.onAd(loc.adl, AdXml.media(0, "late", server.media(loc.adl + "/late.png",
        AdServer.Reply.bytes(late, "image/png").heldBy(gate))).reply());
    RecordingView first = Engine.ask(Engine.request(server.adBase(), loc, 300), "late");
    assertTrue(first.awaitDeliveries(1, Engine.WAIT_MS));
    gate.open();
    assertTrue(Waits.eventually(() -> loc.namedBy(loc.dataBak()) != null, Engine.WAIT_MS),
        "kept pending: " + loc.files());

    byte[] pic = Engine.mediaBytes(70_000, 7);
    server.onAd(loc.adl, mediaAd(loc, "pic", "pic.png", pic).reply());
    AdView.Delivery shown = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "pic"));
    assertEquals("pic", shown.data.name);
    assertArrayEquals(pic, Engine.read(new File(shown.data.filePath)));
    assertTrue(Waits.eventually(() -> storedName(loc).equals("pic"), Engine.WAIT_MS));

    if (targetThere) {
      assertArrayEquals(kept, Engine.read(victim), "the link's target is untouched");
    } else {
      assertFalse(victim.exists(), "nothing was made through the link");
    }
    assertEquals(targetThere ? new TreeSet<>(Arrays.asList("victim")) : new TreeSet<String>(),
        new TreeSet<>(Arrays.asList(victimDir.list())));
  }

  // A FIFO where a record is written or read: no request waits on it, the
  // location's own ads are stored, and other locations are served meanwhile.
  @Test
  void aFifoAtACacheNameHangsNothing() throws Exception {
    Engine.Loc loc = Engine.loc("fifo");
    Engine.Loc other = Engine.loc("fifoother");
    Engine.plantTextAd(other, "other");
    loc.dir().mkdirs();
    File[] fifos = {new File(loc.dir(), "data.txt.tmp"), new File(loc.dir(), "data.txt")};
    for (File f : fifos) {
      Process p = new ProcessBuilder("mkfifo", f.getPath()).start();
      assertTrue(p.waitFor(10, TimeUnit.SECONDS) && p.exitValue() == 0, "mkfifo " + f);
    }
    try {
      AdView.Delivery none = fromCache(loc);
      assertEquals(-100, none.code, "a FIFO is no record");
      server.onAd(loc.adl, AdXml.text("words", "w").reply());
      AdView.Delivery shown =
          only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "fifo text"));
      assertEquals("words", shown.data.name);
      assertEquals("other", fromCache(other).data.name, "another location is served");
      assertTrue(Waits.eventually(() -> storedName(loc).equals("words"), Engine.WAIT_MS),
          "stored over the FIFOs: " + loc.files());
      assertEquals("words", fromCache(loc).data.name);
    } finally {
      // Whatever still waits to open a FIFO is let go (opening one read-write
      // never blocks).
      for (File f : fifos) {
        if (f.exists() && !f.isFile()) {
          try (RandomAccessFile r = new RandomAccessFile(f, "rw")) {
            r.getFD();
          }
        }
      }
    }
  }

  // ------------------------------------------------------------ the sweep

  @Test
  void filesThatNoRecordNamesAreSweptAtTheNextLook() throws Exception {
    Engine.Loc loc = Engine.loc("sweep");
    loc.dir().mkdirs();
    // Leftovers of an earlier process killed in the middle of its work.
    for (String n : new String[] {loc.adl + ".mp4.download", loc.adl + "-77.mp4", "data.txt.tmp",
        "data.txt.bak.tmp"}) {
      Engine.write(new File(loc.dir(), n), new byte[] {1, 2, 3});
    }
    server.onAd(loc.adl, AdXml.media(2, "gif", server.media(loc.adl + "/a.gif",
        Engine.mediaBytes(3_000, 8))).reply());
    only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "gif"));
    assertTrue(Waits.eventually(() -> storedName(loc).equals("gif"), Engine.WAIT_MS));
    server.onAd(loc.adl, AdXml.text("text", "t").reply());
    only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "text"));
    assertTrue(Waits.eventually(() -> storedName(loc).equals("text"), Engine.WAIT_MS));
    server.onAd(loc.adl, AdXml.media(2, "png", server.media(loc.adl + "/a.png",
        Engine.mediaBytes(3_000, 9))).reply());
    AdView.Delivery png = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "png"));
    assertTrue(Waits.eventually(() -> storedName(loc).equals("png"), Engine.WAIT_MS));
    fromCache(loc);  // the next look
    TreeSet<String> want =
        new TreeSet<>(Arrays.asList("data.txt", new File(png.data.filePath).getName()));
    assertTrue(Waits.eventually(() -> want.equals(loc.files()), Engine.WAIT_MS),
        "only the record and its media are left: " + loc.files());
  }

  // ------------------------------------------------------------ broken answers

  static Stream<Arguments> cutAnswers() {
    String whole = AdXml.text("fresh", "a fresh text ad").xml();
    int name = whole.indexOf("</name>");
    int text = whole.indexOf("<text>");
    return Stream.of(
        Arguments.of("inside a closing tag", whole.substring(0, name + 3)),
        Arguments.of("inside an opening tag", whole.substring(0, text + 3)),
        Arguments.of("after an opening tag", whole.substring(0, text + 8)));
  }

  // No Content-Length, and the server closes in the middle of a tag: what
  // arrived is not the ad, and the cached one stays.
  @ParameterizedTest(name = "cut {0}")
  @MethodSource("cutAnswers")
  void anAnswerCutOffInsideATagLeavesTheCachedAd(String where, String body) throws Exception {
    Engine.Loc loc = Engine.loc("cut");
    Engine.plantTextAd(loc, "good");
    byte[] before = Engine.read(loc.data());
    AdServer.Reply cut = AdServer.Reply.xml(body);
    cut.sendLength = false;
    server.onAd(loc.adl, cut);
    AdView.Delivery got = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), where));
    assertEquals(0, got.code);
    assertEquals("good", got.data.name);
    // only() drained the engine: a record of the cut answer would be stored by now.
    assertArrayEquals(before, Engine.read(loc.data()), "the cached ad stays");
  }

  static Stream<Arguments> mediaSizes() {
    int limit = 8 * 1024 * 1024;
    return Stream.of(
        Arguments.of(limit + 1, true, false), Arguments.of(limit + 1, false, false),
        Arguments.of(limit, true, true));
  }

  // The media size limit (8 MiB): announced larger, or sending more without
  // a length, ends the download with no file left; the view gets the cached
  // ad. A file of exactly the limit is taken.
  @ParameterizedTest(name = "{0} bytes, Content-Length sent: {1}")
  @MethodSource("mediaSizes")
  void aMediaFileOverTheLimitIsRefused(int size, boolean withLength, boolean taken)
      throws Exception {
    Engine.Loc loc = Engine.loc("big");
    Engine.plantTextAd(loc, "good");
    byte[] big = Engine.mediaBytes(size, 10);
    AdServer.Reply media = AdServer.Reply.bytes(big, "image/png");
    media.sendLength = withLength;
    server.onAd(loc.adl, AdXml.media(0, "big", server.media(loc.adl + "/big.png", media)).reply());
    AdView.Delivery got = only(Engine.ask(Engine.request(server.adBase(), loc, 8_000), "big"));
    assertEquals(0, got.code);
    if (taken) {
      assertEquals("big", got.data.name);
      assertEquals(size, new File(got.data.filePath).length());
      return;
    }
    assertEquals("good", got.data.name);
    assertTrue(Waits.eventually(
        () -> new TreeSet<>(Arrays.asList("data.txt")).equals(loc.files()), Engine.WAIT_MS),
        "no partial file is left: " + loc.files());
    assertEquals("good", storedName(loc));
  }

  // ------------------------------------------------------------ the view first

  /** A view whose first delivery waits until the test says go. */
  static final class HoldingView extends AdView {
    final CountDownLatch entered = new CountDownLatch(1);
    final CountDownLatch go = new CountDownLatch(1);

    HoldingView(String n) {
      super(n);
    }

    @Override
    public void ToviAd_ADIF_DisplayStart(ToviAdResponseData data, int code, int flag) {
      boolean first = entered.getCount() == 1;
      entered.countDown();
      if (first) {
        try {
          go.await(20, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
        }
      }
      super.ToviAd_ADIF_DisplayStart(data, code, flag);
    }
  }

  // A media ad reaches its view as soon as its file is complete: the sync and
  // the record switch come after, off the path to the view. The engine's disk
  // work is held up here by a cached delivery whose view does not return;
  // meanwhile a media ad and a text ad of other locations still reach their
  // views, and their records follow once the disk work goes on.
  @Test
  void theViewHearsOfANewAdBeforeItsDiskWorkIsDone() throws Exception {
    Engine.Loc media = Engine.loc("first");
    Engine.Loc held = Engine.loc("held");
    Engine.Loc words = Engine.loc("words");
    Engine.plantTextAd(media, "old");
    Engine.plantTextAd(held, "held");
    Engine.plantTextAd(words, "old");
    byte[] pic = Engine.mediaBytes(200_000, 11);
    AdServer.Gate gate = server.gate();
    server.onAd(media.adl, AdXml.media(0, "new", server.media(media.adl + "/n.png",
        AdServer.Reply.bytes(pic, "image/png").heldBy(gate))).reply());
    server.onAd(words.adl, AdXml.text("new words", "w").reply());
    RecordingView mediaView = Engine.ask(Engine.request(server.adBase(), media, 10_000), "media");
    assertTrue(server.awaitHits(h -> h.path.equals("/media/" + media.adl + "/n.png"), 1,
        Engine.WAIT_MS), "the download is under way");

    HoldingView holder = new HoldingView("holder");
    Thread asker = new Thread(() -> Ad_Logic.ad_logic_req_interface(
        Engine.request(server.adBase(), held, 0), holder));
    asker.setDaemon(true);
    asker.start();
    try {
      assertTrue(holder.entered.await(5, TimeUnit.SECONDS), "the cached delivery is held");
      gate.open();
      assertTrue(mediaView.awaitDeliveries(1, Engine.WAIT_MS), "the media ad is shown");
      AdView.Delivery shown = mediaView.deliveries().get(0);
      assertEquals("new", shown.data.name);
      assertArrayEquals(pic, Engine.read(new File(shown.data.filePath)), "complete when shown");
      assertEquals("old", storedName(media), "the record follows the view");

      RecordingView wordsView = Engine.ask(Engine.request(server.adBase(), words, 3_000), "words");
      assertTrue(wordsView.awaitDeliveries(1, Engine.WAIT_MS), "the next request is answered");
      assertEquals("new words", wordsView.deliveries().get(0).data.name);
    } finally {
      holder.go.countDown();
    }
    assertTrue(Waits.eventually(() -> storedName(media).equals("new"), Engine.WAIT_MS));
    assertTrue(Waits.eventually(() -> storedName(words).equals("new words"), Engine.WAIT_MS));
    Map<String, Object> record = CacheRecord.decode(Engine.read(media.data()));
    assertEquals(mediaView.deliveries().get(0).data.filePath, record.get("filePath"));
    asker.join(5_000);
  }
}
