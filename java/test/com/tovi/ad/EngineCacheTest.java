package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What the engine keeps on disk: text and media ads stored and served again from the cache, the
 * media file's name, the cache record byte for byte, the pending replacement after a late
 * download and its promotion, and records planted by hand that the engine must survive.
 */
class EngineCacheTest extends WithAdServer {
  private static AdView.Delivery only(RecordingView view) throws InterruptedException {
    List<AdView.Delivery> got = Engine.ended(server, view, 1);
    assertEquals(1, got.size(), Engine.describe(got));
    return got.get(0);
  }

  private static AdView.Delivery fromCache(Engine.Loc loc) throws InterruptedException {
    Ad_Utils.setWiFi(false);
    try {
      return only(Engine.ask(Engine.request(server.adBase(), loc, 400), "offline " + loc));
    } finally {
      Ad_Utils.setWiFi(true);
    }
  }

  // ---------------------------------------------------------------- text ads

  @Test
  void aTextAdIsShownStoredAndThenServedFromTheCache() throws Exception {
    Engine.Loc loc = Engine.loc("txt");
    AdXml ad = AdXml.text("text-" + loc.adl, "Grüße, 广告 & more").full(loc.adl);
    server.onAd(loc.adl, ad.reply());
    RecordingView view = Engine.ask(Engine.request(server.adBase(), loc, 600), "text");
    AdView.Delivery shown = only(view);
    assertEquals(0, shown.code);
    assertEquals(0, shown.flag);
    assertEquals(ad.expected(), AdXml.fields(shown.data), "the ad as the server sent it");
    assertTrue(loc.data().isFile(), "stored in " + loc.data());
    assertEquals(CacheRecord.SIZE, loc.data().length());

    AdView.Delivery cached = fromCache(loc);
    assertEquals(0, cached.code);
    assertEquals(ad.expected(), AdXml.fields(cached.data), "the same ad from the cache");
  }

  @Test
  void theStoredRecordMatchesTheFieldTableByteForByte() throws Exception {
    Engine.Loc loc = Engine.loc("rec");
    char[] longName = new char[200];
    Arrays.fill(longName, 'n');
    char[] longText = new char[1500];
    Arrays.fill(longText, 't');
    char[] longContent = new char[600];
    Arrays.fill(longContent, 'c');
    AdXml ad = AdXml.text(new String(longName), new String(longText)).full(loc.adl)
        .set("content1", new String(longContent))
        .set("target2", "广告 Grüße")
        .set("loop", null)
        .set("width", "12px")
        .set("interval", "x9");
    server.onAd(loc.adl, ad.reply());
    RecordingView view = Engine.ask(Engine.request(server.adBase(), loc, 600), "record");
    assertEquals(0, only(view).code);
    assertTrue(Waits.eventually(() -> loc.data().length() == CacheRecord.SIZE, Engine.WAIT_MS));

    Map<String, Object> want = ad.expected();
    byte[] fixture = CacheRecord.encode(want);
    byte[] stored = Engine.read(loc.data());
    if (!Arrays.equals(fixture, stored)) {
      int at = 0;
      while (at < Math.min(fixture.length, stored.length) && fixture[at] == stored[at]) {
        at++;
      }
      assertEquals(CacheRecord.decode(fixture), CacheRecord.decode(stored),
          "fields differ (first differing byte at offset " + at + ")");
      assertArrayEquals(fixture, stored, "first differing byte at offset " + at);
    }
    Map<String, Object> fields = CacheRecord.decode(stored);
    assertEquals(127, ((String) fields.get("name")).length(), "name cut to its field size - 1");
    assertEquals(1023, ((String) fields.get("text")).length());
    assertEquals(511, ((String) fields.get("content1")).length());
    assertEquals(-1, fields.get("loop"), "a missing number is stored as -1");
    assertEquals(12, fields.get("width"));
    assertEquals(0, fields.get("interval"));
  }

  // ---------------------------------------------------------------- media ads

  @Test
  void aMediaAdIsDownloadedInstalledShownAndReplacedByTheNextOne() throws Exception {
    Engine.Loc loc = Engine.loc("med");
    byte[] picture = Engine.mediaBytes(70_000, 1);
    AdXml first = AdXml.media(0, "pic-" + loc.adl, server.media(loc.adl + "/pic.png", picture))
        .full(loc.adl);
    server.onAd(loc.adl, first.reply());
    RecordingView view = Engine.ask(Engine.request(server.adBase(), loc, 3_000), "media");
    AdView.Delivery shown = only(view);
    assertEquals(0, shown.code);
    String firstPath = shown.data.filePath;
    assertTrue(loc.isOwnMedia(firstPath, ".ppp"), firstPath);
    Map<String, Object> want = first.expected();
    want.put("filePath", firstPath);
    assertEquals(want, AdXml.fields(shown.data));
    assertArrayEquals(picture, Engine.read(new File(firstPath)), "the file is what the server sent");
    assertEquals(new File(firstPath), loc.installed(), "the record names the shown file");
    assertEquals(new TreeSet<>(Arrays.asList("data.txt", new File(firstPath).getName())),
        loc.files());

    List<AdServer.Hit> downloads = server.pathHits("/media/" + loc.adl + "/pic.png");
    assertEquals(1, downloads.size());
    assertEquals(Engine.COMMON_HEADERS, Engine.engineHeaders(downloads.get(0)), "header lines");

    assertEquals(want, AdXml.fields(fromCache(loc).data), "the same ad from the cache");

    // The next ad of the location gets a file of its own; the file the first
    // view was given keeps the first ad's bytes (spared until the next install).
    byte[] clip = Engine.mediaBytes(5_000, 2);
    AdXml second = AdXml.media(2, "clip-" + loc.adl, server.media(loc.adl + "/clip.mp4", clip));
    server.onAd(loc.adl, second.reply());
    RecordingView next = Engine.ask(Engine.request(server.adBase(), loc, 3_000), "media 2");
    AdView.Delivery replaced = only(next);
    String secondPath = replaced.data.filePath;
    assertTrue(loc.isOwnMedia(secondPath, ".mp4"), secondPath);
    assertEquals("clip-" + loc.adl, replaced.data.name);
    assertArrayEquals(clip, Engine.read(new File(secondPath)));
    assertTrue(Waits.eventually(() -> new File(secondPath).equals(loc.namedBy(loc.data())),
        Engine.WAIT_MS));
    assertArrayEquals(picture, Engine.read(new File(firstPath)), "the first view's file is unchanged");

    // A third ad: the first file goes at the next look, nothing else is left.
    byte[] third = Engine.mediaBytes(4_000, 3);
    server.onAd(loc.adl, AdXml.media(2, "third", server.media(loc.adl + "/t.gif", third)).reply());
    String thirdPath = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "media 3"))
        .data.filePath;
    assertTrue(Waits.eventually(() -> new File(thirdPath).equals(loc.namedBy(loc.data())),
        Engine.WAIT_MS));
    fromCache(loc);
    assertTrue(Waits.eventually(() -> !new File(firstPath).exists(), Engine.WAIT_MS),
        "swept: " + loc.files());
    assertEquals(new TreeSet<>(Arrays.asList("data.txt", new File(secondPath).getName(),
        new File(thirdPath).getName())), loc.files());
  }

  static Stream<Arguments> extensions() {
    return Stream.of(
        Arguments.of(2, "v.flv", ".vvv"),
        Arguments.of(0, "v.flv", ".vvv"),
        Arguments.of(3, "v.flvx", ".vvv"),
        Arguments.of(3, "x.mp3", ".mp3"),
        Arguments.of(0, "a.png", ".ppp"),
        Arguments.of(2, "a.png", ".png"),
        Arguments.of(2, "clip.mp4?x=1", ".mp4"),
        Arguments.of(2, "a.png?v=1.5", ".5"),
        Arguments.of(3, "long.abcdefghijkl", ".abcdefgh"),
        Arguments.of(2, "nodot", ""),
        Arguments.of(0, "nodot", ".ppp"));
  }

  @ParameterizedTest(name = "category {0}, {1} -> \"{2}\"")
  @MethodSource("extensions")
  void theMediaFileIsNamedAfterTheLocationWithTheChosenExtension(int category, String file,
      String ext) throws Exception {
    Engine.Loc loc = Engine.loc("ext");
    byte[] content = Engine.mediaBytes(3_000, category + file.length());
    String url;
    if (file.equals("nodot")) {
      // A URL without any dot: the IPv6 loopback literal.
      server.media(loc.adl + "-" + file, content);
      url = server.origin6() + "/media/" + loc.adl + "-" + file;
    } else {
      url = server.media(loc.adl + "-" + file, content);
    }
    server.onAd(loc.adl, AdXml.media(category, "ext", url).reply());
    AdView.Delivery shown = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), file));
    assertEquals(0, shown.code, "delivered");
    assertTrue(loc.isOwnMedia(shown.data.filePath, ext), shown.data.filePath);
    assertArrayEquals(content, Engine.read(new File(shown.data.filePath)));
    assertEquals(new File(shown.data.filePath), loc.installed());
    assertEquals(new TreeSet<>(Arrays.asList("data.txt", new File(shown.data.filePath).getName())),
        loc.files());
  }

  // ---------------------------------------------------------------- late answers

  @Test
  void aDownloadAfterTheCacheTimerIsKeptPendingAndPromotedByTheNextRequest() throws Exception {
    Engine.Loc loc = Engine.loc("pend");
    String oldName = "old-" + loc.adl;
    Engine.plantTextAd(loc, oldName);
    byte[] planted = Engine.read(loc.data());
    byte[] picture = Engine.mediaBytes(45_000, 3);
    AdServer.Gate gate = server.gate();
    AdXml fresh = AdXml.media(0, "new-" + loc.adl, server.media(loc.adl + ".gif", picture));
    server.onAd(loc.adl, fresh.reply().heldBy(gate));

    RecordingView view = Engine.ask(Engine.request(server.adBase(), loc, 300), "slow server");
    assertTrue(view.awaitDeliveries(1, Engine.WAIT_MS), "the cache timer shows the cached ad");
    assertEquals(oldName, view.deliveries().get(0).data.name);
    gate.open();
    assertTrue(Waits.eventually(() -> loc.namedBy(loc.dataBak()) != null, Engine.WAIT_MS),
        "pending record; files are " + loc.files());
    File pendingMedia = loc.namedBy(loc.dataBak());
    assertTrue(loc.isOwnMedia(pendingMedia.getPath(), ".ppp"), pendingMedia.getPath());
    // The pending record is the download's last step: the request has ended.
    assertEquals(new TreeSet<>(Arrays.asList("data.txt", "data.txt.bak", pendingMedia.getName())),
        loc.files());
    assertArrayEquals(planted, Engine.read(loc.data()), "data.txt keeps the ad on screen");
    assertArrayEquals(picture, Engine.read(pendingMedia));
    Map<String, Object> pending = CacheRecord.decode(Engine.read(loc.dataBak()));
    assertEquals("new-" + loc.adl, pending.get("name"));
    assertEquals(1, view.deliveries().size(), "the late download is not shown");

    AdView.Delivery promoted = fromCache(loc);
    assertEquals(0, promoted.code);
    Map<String, Object> want = fresh.expected();
    want.put("filePath", pendingMedia.getPath());
    assertEquals(want, AdXml.fields(promoted.data), "the promoted ad from the cache");
    assertTrue(Waits.eventually(() -> !loc.dataBak().exists(), Engine.WAIT_MS));
    assertEquals(pendingMedia, loc.namedBy(loc.data()));
    assertArrayEquals(picture, Engine.read(pendingMedia));
    assertEquals(new TreeSet<>(Arrays.asList("data.txt", pendingMedia.getName())), loc.files());
  }

  @Test
  void aTextAnswerAfterTheCacheTimerIsShownToo() throws Exception {
    Engine.Loc loc = Engine.loc("late");
    Engine.plantTextAd(loc, "old-" + loc.adl);
    AdServer.Gate gate = server.gate();
    server.onAd(loc.adl, AdXml.text("new-" + loc.adl, "late").reply().heldBy(gate));
    RecordingView view = Engine.ask(Engine.request(server.adBase(), loc, 300), "late text");
    assertTrue(view.awaitDeliveries(1, Engine.WAIT_MS));
    gate.open();
    List<AdView.Delivery> got = Engine.ended(server, view, 2);
    assertEquals(2, got.size(), Engine.describe(got));
    assertEquals("old-" + loc.adl, got.get(0).data.name);
    assertEquals("new-" + loc.adl, got.get(1).data.name);
    assertEquals("new-" + loc.adl, CacheRecord.decode(Engine.read(loc.data())).get("name"));
  }

  /** Plants a media ad record whose media file is {@code media} (written when content given). */
  private static Map<String, Object> mediaRecord(String name, String media) {
    Map<String, Object> f = AdXml.media(0, name, "http://127.0.0.1:9/x.png").expected();
    f.put("filePath", media);
    return f;
  }

  static Stream<Arguments> plantedPending() {
    return Stream.of(Arguments.of(true), Arguments.of(false));
  }

  // A pending record of the earlier layout (naming {adl}{ext}, its media at
  // {adl}{ext}.bak) is promoted under a name of its own; one without its
  // media file is of no use and goes, the installed ad staying.
  @ParameterizedTest(name = "pending media present: {0}")
  @MethodSource("plantedPending")
  void aPendingRecordIsPromotedOnlyWithItsMediaFile(boolean mediaThere) throws Exception {
    Engine.Loc loc = Engine.loc("prom");
    byte[] oldPic = Engine.mediaBytes(900, 7);
    byte[] newPic = Engine.mediaBytes(1_100, 8);
    Engine.write(loc.media(".png"), oldPic);
    Engine.write(loc.data(), CacheRecord.encode(mediaRecord("old", loc.mediaPath(".png"))));
    Engine.write(loc.dataBak(), CacheRecord.encode(mediaRecord("new", loc.mediaPath(".ppp"))));
    if (mediaThere) {
      Engine.write(new File(loc.mediaPath(".ppp") + ".bak"), newPic);
    }
    AdView.Delivery got = fromCache(loc);
    assertEquals(0, got.code);
    if (mediaThere) {
      assertEquals("new", got.data.name);
      assertTrue(loc.isOwnMedia(got.data.filePath, ".ppp"), got.data.filePath);
      assertArrayEquals(newPic, Engine.read(new File(got.data.filePath)));
      assertEquals(new File(got.data.filePath), loc.namedBy(loc.data()));
      assertEquals(new TreeSet<>(Arrays.asList("data.txt", loc.adl + ".png",
          new File(got.data.filePath).getName())), loc.files(),
          "the old media file is spared for its view until the next install");
    } else {
      assertEquals("old", got.data.name);
      assertEquals(new TreeSet<>(Arrays.asList("data.txt", loc.adl + ".png")), loc.files(),
          "nothing promoted, the useless pending record gone");
      assertArrayEquals(oldPic, Engine.read(loc.media(".png")));
    }
  }

  // ---------------------------------------------------------------- records planted by hand

  /**
   * Files outside the cache root that no request may delete, rename or create. Planted records
   * name only these sacrificial files, never a system file: the suite may run as root, and an
   * engine that deletes the media file a record names would take the file with it.
   */
  private static final class Outside {
    final File top = new File(Engine.root()).getParentFile().getParentFile();
    final File dir = new File(top, "outside");
    final Map<File, byte[]> victims = new LinkedHashMap<>();

    File victim(String name) throws IOException {
      File f = new File(dir, name);
      byte[] content = ("keep " + name).getBytes(StandardCharsets.US_ASCII);
      Engine.write(f, content);
      victims.put(f, content);
      return f;
    }

    TreeSet<String> snapshot() throws IOException {
      TreeSet<String> all = Engine.tree(top);
      all.removeIf(p -> p.startsWith("cache"));
      return all;
    }

    void assertIntact(String label) throws IOException {
      for (Map.Entry<File, byte[]> v : victims.entrySet()) {
        assertTrue(v.getKey().isFile(), label + ": " + v.getKey() + " still there");
        assertArrayEquals(v.getValue(), Engine.read(v.getKey()), label + ": " + v.getKey());
      }
    }
  }

  static Stream<Arguments> badRecords() {
    return Stream.of(
        Arguments.of("empty file"),
        Arguments.of("short text record"),
        Arguments.of("10168 times 'A'"),
        Arguments.of("garbage numbers in a text ad"),
        Arguments.of("longer than a record"),
        Arguments.of("filePath outside the root"),
        Arguments.of("filePath climbing out of the location"),
        Arguments.of("relative filePath"));
  }

  private static String relativeToWorkingDir(File f) {
    return new File("").getAbsoluteFile().toPath().relativize(f.toPath()).toString();
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("badRecords")
  void aPlantedRecordGivesADefinedOutcomeAndTouchesNothingOutside(String kind) throws Exception {
    Engine.Loc loc = Engine.loc("bad");
    Outside outside = new Outside();
    File victim = outside.victim(loc.adl + "-media");
    Map<String, Object> textAd = AdXml.text("planted", "planted text").expected();
    byte[] record;
    String expectName = null;
    switch (kind) {
      case "empty file":
        record = new byte[0];
        break;
      case "short text record":
        record = Arrays.copyOf(CacheRecord.encode(textAd), 200);
        expectName = "planted";
        break;
      case "10168 times 'A'":
        record = new byte[CacheRecord.SIZE];
        Arrays.fill(record, (byte) 'A');
        break;
      case "garbage numbers in a text ad":
        textAd.put("width", -7);
        textAd.put("height", Integer.MIN_VALUE);
        textAd.put("loop", Integer.MAX_VALUE);
        textAd.put("type2", -123456);
        record = CacheRecord.encode(textAd);
        expectName = "planted";
        break;
      case "longer than a record":
        record = Arrays.copyOf(CacheRecord.encode(textAd), CacheRecord.SIZE + 500);
        Arrays.fill(record, CacheRecord.SIZE, record.length, (byte) 'Z');
        expectName = "planted";
        break;
      case "filePath outside the root":
        record = CacheRecord.encode(mediaRecord("planted", victim.getPath()));
        break;
      case "filePath climbing out of the location":
        record = CacheRecord.encode(mediaRecord("planted",
            loc.dir().getPath() + "/../../../outside/" + victim.getName()));
        break;
      case "relative filePath":
        record = CacheRecord.encode(mediaRecord("planted", relativeToWorkingDir(victim)));
        break;
      default:
        throw new AssertionError(kind);
    }
    Engine.write(loc.data(), record);
    TreeSet<String> before = outside.snapshot();

    // Shown from the cache: the ad, or -100.
    AdView.Delivery got = fromCache(loc);
    assertNotNull(got);
    assertTrue(got.code == 0 || got.code == -100, "code " + got.code);
    if (got.code == 0) {
      assertNotNull(got.data);
      assertEquals("planted", got.data.name);
    } else {
      assertEquals(null, got.data);
    }
    if (expectName != null) {
      assertEquals(0, got.code, "a text ad record is shown");
      if (kind.startsWith("garbage")) {
        assertEquals(Arrays.asList(-7, Integer.MIN_VALUE, Integer.MAX_VALUE, -123456),
            Arrays.asList(got.data.width, got.data.height, got.data.loop, got.data.groupType[1]));
      }
    }

    // A new media ad installs over it; the planted record's media file is not ours to delete.
    byte[] picture = Engine.mediaBytes(2_000, 9);
    server.onAd(loc.adl, AdXml.media(2, "fresh", server.media(loc.adl + ".jpg", picture))
        .reply());
    AdView.Delivery fresh = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), kind));
    assertEquals(0, fresh.code, Engine.describe(Collections.singletonList(fresh)));
    assertEquals("fresh", fresh.data.name);
    assertArrayEquals(picture, Engine.read(new File(fresh.data.filePath)));
    loc.installed();
    fromCache(loc);  // a look: the sweep must not reach outside either
    outside.assertIntact(kind);
    assertEquals(before, outside.snapshot(), "nothing created or renamed outside the cache root");
  }

  @Test
  void aPendingRecordPointingOutsideIsNotPromotedOutside() throws Exception {
    Engine.Loc loc = Engine.loc("pout");
    Outside outside = new Outside();
    File oldMedia = outside.victim(loc.adl + "-old");
    File target = new File(outside.dir, loc.adl + "-new");
    File targetBak = outside.victim(loc.adl + "-new.bak");
    Engine.write(loc.data(), CacheRecord.encode(mediaRecord("old", oldMedia.getPath())));
    Engine.write(loc.dataBak(), CacheRecord.encode(mediaRecord("new", target.getPath())));
    TreeSet<String> before = outside.snapshot();
    AdView.Delivery got = fromCache(loc);
    assertTrue(got.code == 0 || got.code == -100, "code " + got.code);
    outside.assertIntact("promotion");
    assertFalse(target.exists(), "no rename outside the cache root");
    assertEquals(before, outside.snapshot());
    assertTrue(targetBak.isFile());
  }

  // ---------------------------------------------------------------- failed downloads

  // A media download that fails gives the waiting view the cached ad and
  // frees the location again: the next answer's media is downloaded, shown
  // and installed (a location that stayed taken would give the cached ad).
  @Test
  void aFailedDownloadFreesTheLocationForTheNext() throws Exception {
    Engine.Loc loc = Engine.loc("dlfail");
    Engine.plantTextAd(loc, "cached");
    server.onAd(loc.adl,
        AdXml.media(0, "lost", server.origin() + "/media/" + loc.adl + "-missing.png").reply());
    AdView.Delivery first =
        only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "missing media"));
    assertEquals("cached", first.data.name);

    byte[] picture = Engine.mediaBytes(5_000, 11);
    server.onAd(loc.adl, AdXml.media(0, "found", server.media(loc.adl + ".png", picture)).reply());
    AdView.Delivery second =
        only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "next media"));
    assertEquals("found", second.data.name);
    assertArrayEquals(picture, Engine.read(new File(second.data.filePath)));
    assertTrue(Waits.eventually(() -> second.data.filePath.equals(CacheRecord.filePathOf(loc.data())),
        Engine.WAIT_MS), "installed: data.txt names " + CacheRecord.filePathOf(loc.data()));
  }

  // A display request without a view only refreshes the cache: a media ad
  // whose download ends after the request's time-out is installed, not kept
  // as a pending replacement (which is for an ad that a view may be showing).
  @Test
  void aDisplayRequestWithoutAViewInstallsALateMediaAd() throws Exception {
    Engine.Loc loc = Engine.loc("noview");
    Engine.plantTextAd(loc, "cached");
    byte[] picture = Engine.mediaBytes(6_000, 13);
    String url = server.media(loc.adl + ".png",
        AdServer.Reply.bytes(picture, "image/png").delayed(900));
    server.onAd(loc.adl, AdXml.media(0, "late", url).reply());
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 300), null);
    assertTrue(Waits.eventually(() -> loc.namedBy(loc.data()) != null, Engine.WAIT_MS),
        "installed as the location's ad; files are " + loc.files());
    assertArrayEquals(picture, Engine.read(loc.namedBy(loc.data())));
    assertFalse(loc.dataBak().exists(), "no pending record");
  }

  // A record whose media file is gone gives -100, never a path to nothing.
  @Test
  void aRecordWhoseMediaFileIsGoneGivesMinus100() throws Exception {
    Engine.Loc loc = Engine.loc("gone");
    byte[] picture = Engine.mediaBytes(3_000, 17);
    server.onAd(loc.adl, AdXml.media(0, "gone", server.media(loc.adl + ".png", picture)).reply());
    AdView.Delivery shown =
        only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "installs"));
    assertEquals("gone", shown.data.name);
    File media = loc.installed();
    assertNotNull(media, "installed; files are " + loc.files());
    assertTrue(media.delete());
    AdView.Delivery cached = fromCache(loc);
    assertEquals(-100, cached.code, Engine.describe(Collections.singletonList(cached)));
    assertEquals(null, cached.data);
  }

  // A media file's name is never given twice, not even after the file it
  // was given to is gone: a view may still hold that path.
  @Test
  void aMediaNameIsNeverGivenAgainAfterItsFileIsGone() throws Exception {
    Engine.Loc loc = Engine.loc("again");
    byte[] one = Engine.mediaBytes(3_000, 21);
    server.onAd(loc.adl, AdXml.media(0, "one", server.media(loc.adl + "-a.png", one)).reply());
    AdView.Delivery first = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "one"));
    assertTrue(Waits.eventually(
        () -> first.data.filePath.equals(CacheRecord.filePathOf(loc.data())), Engine.WAIT_MS));
    // The file goes (the folder was cleaned) while a view may still show it.
    assertTrue(new File(first.data.filePath).delete());

    byte[] two = Engine.mediaBytes(3_000, 23);
    server.onAd(loc.adl, AdXml.media(0, "two", server.media(loc.adl + "-b.png", two)).reply());
    AdView.Delivery second = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), "two"));
    assertEquals("two", second.data.name);
    assertFalse(first.data.filePath.equals(second.data.filePath),
        "a new name, not the first ad's " + first.data.filePath);
    assertArrayEquals(two, Engine.read(new File(second.data.filePath)));
  }
}
