package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Media that the cache holds already: a media download of the URL the cached media came from asks
 * with the validator of that download's answer, a 304 serves the cached file without a body, and
 * every other case downloads as before.
 */
class EngineConditionalTest extends WithAdServer {
  private static final String ETAG = "\"5f1d-abc\"";
  private static final String LAST_MODIFIED = "Thu, 24 Dec 2026 10:00:00 GMT";

  private static AdView.Delivery only(RecordingView view) throws InterruptedException {
    List<AdView.Delivery> got = Engine.ended(server, view, 1);
    assertEquals(1, got.size(), Engine.describe(got));
    return got.get(0);
  }

  /** Asks for the location's ad, server answering with ad; returns the shown delivery. */
  private static AdView.Delivery show(Engine.Loc loc, AdXml ad, String why) throws Exception {
    server.onAd(loc.adl, ad.reply());
    AdView.Delivery shown = only(Engine.ask(Engine.request(server.adBase(), loc, 3_000), why));
    assertEquals(0, shown.code, why);
    return shown;
  }

  /** Waits until the record names the media file and carries the ad's name. */
  private static void recordHolds(Engine.Loc loc, File media, String name)
      throws InterruptedException {
    assertTrue(Waits.eventually(() -> media.equals(loc.namedBy(loc.data()))
            && name.equals(CacheRecord.decode(readQuietly(loc.data())).get("name")),
        Engine.WAIT_MS), "record of " + loc + ": " + loc.files());
  }

  private static byte[] readQuietly(File f) {
    try {
      return Engine.read(f);
    } catch (java.io.IOException e) {
      return new byte[0];
    }
  }

  private static TreeSet<String> names(String... n) {
    return new TreeSet<>(Arrays.asList(n));
  }

  private static AdServer.Reply validated(byte[] body, String kind) {
    AdServer.Reply r = AdServer.Reply.bytes(body, "image/png");
    return kind.equals("etag") ? r.withEtag(ETAG) : r.withLastModified(LAST_MODIFIED);
  }

  @ParameterizedTest(name = "{0}")
  @ValueSource(strings = {"etag", "last-modified"})
  void aRepeatedMediaAdWithAValidatorGetsA304AndTheCachedFile(String kind) throws Exception {
    Engine.Loc loc = Engine.loc("c304");
    byte[] picture = Engine.mediaBytes(60_000, 7);
    AdServer.Reply media = validated(picture, kind);
    String url = server.media(loc.adl + "/pic.png", media);
    File first = new File(show(loc, AdXml.media(2, "first", url), "first").data.filePath);
    recordHolds(loc, first, "first");
    assertTrue(Waits.eventually(() -> loc.files().contains("data.txt.val"), Engine.WAIT_MS),
        "the validator is kept: " + loc.files());
    assertEquals(picture.length, media.sent.get());

    // The next answer names the same media: asked conditionally, answered 304.
    AdView.Delivery again = show(loc, AdXml.media(2, "second", url), "second");
    List<AdServer.Hit> hits = server.pathHits("/media/" + loc.adl + "/pic.png");
    assertEquals(2, hits.size());
    AdServer.Hit asked = hits.get(1);
    if (kind.equals("etag")) {
      assertEquals(ETAG, asked.header("If-None-Match"), asked.headerLines.toString());
      assertNull(asked.header("If-Modified-Since"));
    } else {
      assertEquals(LAST_MODIFIED, asked.header("If-Modified-Since"), asked.headerLines.toString());
      assertNull(asked.header("If-None-Match"));
    }
    assertEquals(1, media.notModified.get(), "answered 304");
    assertEquals(picture.length, media.sent.get(), "no body bytes the second time");
    assertEquals("second", again.data.name, "the new answer's ad");
    assertEquals(first.getPath(), again.data.filePath, "with the file the cache holds");
    assertArrayEquals(picture, Engine.read(first), "complete");
    recordHolds(loc, first, "second");
    assertEquals(names("data.txt", "data.txt.val", first.getName()), loc.files(),
        "no file was made for the answer");

    // The cached ad offline is the new one with the same file.
    Ad_Utils.setWiFi(false);
    try {
      AdView.Delivery cached = only(Engine.ask(Engine.request(server.adBase(), loc, 400), "off"));
      assertEquals("second", cached.data.name);
      assertEquals(first.getPath(), cached.data.filePath);
    } finally {
      Ad_Utils.setWiFi(true);
    }
  }

  @Test
  void aChangedMediaIsDownloadedAnewAndItsValidatorReplacesTheOldOne() throws Exception {
    Engine.Loc loc = Engine.loc("cchg");
    byte[] before = Engine.mediaBytes(20_000, 1);
    String url = server.media(loc.adl + "/pic.png", validated(before, "etag"));
    File first = new File(show(loc, AdXml.media(2, "first", url), "first").data.filePath);
    recordHolds(loc, first, "first");
    assertTrue(Waits.eventually(() -> loc.files().contains("data.txt.val"), Engine.WAIT_MS));

    byte[] after = Engine.mediaBytes(25_000, 2);
    AdServer.Reply changed = AdServer.Reply.bytes(after, "image/png").withEtag("\"v2\"");
    server.media(loc.adl + "/pic.png", changed);
    AdView.Delivery second = show(loc, AdXml.media(2, "second", url), "changed");
    assertEquals(ETAG, server.pathHits("/media/" + loc.adl + "/pic.png").get(1)
        .header("If-None-Match"), "asked with the old validator");
    assertEquals(0, changed.notModified.get());
    File fresh = new File(second.data.filePath);
    assertNotEquals(first, fresh, "a file of its own");
    assertArrayEquals(after, Engine.read(fresh));
    assertArrayEquals(before, Engine.read(first), "the first view's file is unchanged");
    recordHolds(loc, fresh, "second");

    // The third answer asks with the new validator.
    show(loc, AdXml.media(2, "third", url), "third");
    assertEquals("\"v2\"", server.pathHits("/media/" + loc.adl + "/pic.png").get(2)
        .header("If-None-Match"));
    assertEquals(1, changed.notModified.get());
  }

  /** A media URL without validator, or a different one: plain GETs, no validator file. */
  @ParameterizedTest(name = "{0}")
  @ValueSource(strings = {"no validator", "another URL"})
  void withoutAValidatorForTheUrlTheMediaIsFetchedPlainly(String which) throws Exception {
    Engine.Loc loc = Engine.loc("cpl");
    byte[] picture = Engine.mediaBytes(10_000, 3);
    boolean withValidator = which.equals("another URL");
    AdServer.Reply media = withValidator ? validated(picture, "etag")
        : AdServer.Reply.bytes(picture, "image/png");
    String url = server.media(loc.adl + "/a.png", media);
    File first = new File(show(loc, AdXml.media(2, "first", url), "first").data.filePath);
    recordHolds(loc, first, "first");
    assertEquals(withValidator, Waits.eventually(() -> loc.files().contains("data.txt.val"),
        withValidator ? Engine.WAIT_MS : 300), loc.files().toString());

    String secondUrl = withValidator ? server.media(loc.adl + "/b.png", validated(picture, "etag"))
        : url;
    AdView.Delivery second = show(loc, AdXml.media(2, "second", secondUrl), "second");
    List<AdServer.Hit> hits = server.hits(h -> h.path.startsWith("/media/" + loc.adl + "/"));
    assertEquals(2, hits.size());
    assertEquals(Engine.COMMON_HEADERS, Engine.engineHeaders(hits.get(1)), "a plain GET");
    File fresh = new File(second.data.filePath);
    assertNotEquals(first, fresh);
    assertArrayEquals(picture, Engine.read(fresh));
  }

  @Test
  void aCachedFileGoneBeforeTheRequestMeansAPlainGet() throws Exception {
    Engine.Loc loc = Engine.loc("cgone");
    byte[] picture = Engine.mediaBytes(10_000, 4);
    AdServer.Reply media = validated(picture, "etag");
    String url = server.media(loc.adl + "/a.png", media);
    File first = new File(show(loc, AdXml.media(2, "first", url), "first").data.filePath);
    recordHolds(loc, first, "first");
    assertTrue(first.delete());
    AdView.Delivery second = show(loc, AdXml.media(2, "second", url), "second");
    assertNull(server.pathHits("/media/" + loc.adl + "/a.png").get(1).header("If-None-Match"));
    assertArrayEquals(picture, Engine.read(new File(second.data.filePath)));
  }

  @Test
  void a304ForACachedFileThatWentMeanwhileDownloadsTheMediaAgain() throws Exception {
    Engine.Loc loc = Engine.loc("crace");
    byte[] picture = Engine.mediaBytes(30_000, 5);
    AdServer.Reply media = validated(picture, "etag");
    String url = server.media(loc.adl + "/a.png", media);
    File first = new File(show(loc, AdXml.media(2, "first", url), "first").data.filePath);
    recordHolds(loc, first, "first");

    // The conditional request is held while the cached file goes.
    AdServer.Gate gate = server.gate();
    media.heldBy(gate);
    server.onAd(loc.adl, AdXml.media(2, "second", url).reply());
    RecordingView view = Engine.ask(Engine.request(server.adBase(), loc, 5_000), "raced");
    String path = "/media/" + loc.adl + "/a.png";
    assertTrue(server.awaitHits(h -> h.path.equals(path), 2, Engine.WAIT_MS));
    assertEquals(ETAG, server.pathHits(path).get(1).header("If-None-Match"));
    assertTrue(first.delete());
    gate.open();

    AdView.Delivery shown = only(view);
    assertEquals(0, shown.code);
    assertEquals(1, media.notModified.get(), "the 304 came");
    List<AdServer.Hit> hits = server.pathHits(path);
    assertEquals(3, hits.size(), "downloaded again");
    assertNull(hits.get(2).header("If-None-Match"), "plainly");
    assertEquals("second", shown.data.name);
    File fresh = new File(shown.data.filePath);
    assertFalse(fresh.equals(first));
    assertArrayEquals(picture, Engine.read(fresh), "a complete file");
    recordHolds(loc, fresh, "second");
  }
}
