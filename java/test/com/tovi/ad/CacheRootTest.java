package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Cache roots that cannot hold a cache: each row runs a child JVM as the unprivileged user nobody
 * (the library makes and deletes its probe files inside the root), so that nothing outside the
 * suite's own temporary folder can be touched. The child loads the library with the row's root,
 * given the row's way, and asks this JVM's ad server for a text ad: the ad is shown either way,
 * a bad root gives exactly one error line that names the folder and the cause, and nothing is
 * kept there.
 */
class CacheRootTest {
  private static final String NOBODY = "nobody";
  private static AdServer server;
  private static Path work;
  private static int seq;
  private static ChildJvm.Launch launch;

  @BeforeAll
  static void start() throws IOException {
    assumeTrue("root".equals(System.getProperty("user.name")),
        "runs its children as nobody, which needs root");
    server = new AdServer();
    work = Files.createTempDirectory("toviad-root-");
    Files.setPosixFilePermissions(work, PosixFilePermissions.fromString("rwxr-xr-x"));
    // The children run as nobody, who may not reach the build's folders.
    launch = ChildJvm.Launch.copiedInto(Files.createDirectory(work.resolve("child")),
        CacheRootChild.class);
  }

  @AfterAll
  static void stop() throws IOException {
    if (server != null) {
      server.close();
    }
    if (work != null) {
      try (Stream<Path> s = Files.walk(work)) {
        s.sorted((a, b) -> b.compareTo(a)).forEach(p -> p.toFile().delete());
      }
    }
  }

  /**
   * A sanitizer's options with its suppressions file (if it names one) copied where nobody can
   * read it: the build's folders may be out of nobody's reach.
   */
  static String reachableSuppressions(String options) throws IOException {
    java.util.regex.Matcher m =
        java.util.regex.Pattern.compile("suppressions=([^: ]+)").matcher(options);
    if (!m.find()) {
      return options;
    }
    Path from = java.nio.file.Paths.get(m.group(1));
    Path to = work.resolve("child").resolve(from.getFileName());
    Files.copy(from, to, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
    Files.setPosixFilePermissions(to, PosixFilePermissions.fromString("rw-r--r--"));
    return options.substring(0, m.start(1)) + to + options.substring(m.end(1));
  }

  /** What a row prepares; returns the root the child is given. */
  interface Setup {
    String make(Path dir) throws Exception;
  }

  static void chown(Path p) throws Exception {
    run("chown", NOBODY, p.toString());
  }

  static void run(String... cmd) throws Exception {
    Process p = new ProcessBuilder(cmd).inheritIO().start();
    assertEquals(0, p.waitFor(), String.join(" ", cmd));
  }

  static final class Row {
    final String label;
    final Setup setup;
    final String how;
    final boolean readOnlyMount;
    final String cause;  // null: the root is usable

    Row(String label, Setup setup, String how, boolean readOnlyMount, String cause) {
      this.label = label;
      this.setup = setup;
      this.how = how;
      this.readOnlyMount = readOnlyMount;
      this.cause = cause;
    }

    @Override
    public String toString() {
      return label + " (" + how + ")";
    }
  }

  static List<Row> rows() {
    return Arrays.asList(
        new Row("usable folder of the user", d -> {
          Path r = Files.createDirectory(d.resolve("ok"));
          chown(r);
          return r.toString();
        }, "load", false, null),
        new Row("missing, in a folder the user may write", d -> {
          chown(d);
          return d.resolve("made/ToviAD").toString();
        }, "set", false, null),
        new Row("folder of another user", d -> {
          return Files.createDirectory(d.resolve("theirs")).toString();
        }, "env", false, "cannot create a file there (permission denied)"),
        new Row("missing, under a folder of another user", d -> {
          return d.resolve("absent/ToviAD").toString();
        }, "load", false, "is missing and cannot be made (permission denied)"),
        new Row("on a read-only mount", d -> {
          Path r = Files.createDirectory(d.resolve("ro"));
          chown(r);
          return r.toString();
        }, "load", true, "cannot create a file there (read-only storage)"),
        new Row("a plain file", d -> {
          Path f = d.resolve("file");
          Files.write(f, "not a folder".getBytes());
          chown(f);
          return f.toString();
        }, "set", false, "is not a folder (a file where a folder should be)"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("rows")
  void badRootIsNamedOnceAndTextAdsStillShow(Row row) throws Exception {
    Path dir = Files.createDirectory(work.resolve("case" + (++seq)));
    Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
    String root = row.setup.make(dir);
    String adl = "adl" + seq;
    server.onAd(adl, AdXml.text("fresh-" + seq, "a text ad").reply());

    Map<String, String> env = new HashMap<>();
    // "env" rows name the root in the environment; the others start from a
    // usable root there, which the child's own root then replaces.
    Path envRoot = Files.createDirectory(dir.resolve("env-root"));
    chown(envRoot);
    env.put("TOVIAD_CACHE_ROOT", row.how.equals("env") ? root : envRoot.toString());
    // The tools before the child's java run without the sanitizer runtime
    // that a sanitized build preloads (unshare crashes under ThreadSanitizer's);
    // the java gets it back below.
    List<String> prefix = new ArrayList<>(Arrays.asList("env", "-u", "LD_PRELOAD"));
    if (row.readOnlyMount) {
      // A private mount namespace in which the root is mounted read-only;
      // the child then drops to nobody.
      prefix.addAll(Arrays.asList("unshare", "-m", "--propagation", "private", "sh", "-c",
          "mount --bind -o ro \"$0\" \"$0\" && shift && exec \"$@\"", root, "--"));
    }
    prefix.addAll(Arrays.asList("runuser", "-u", NOBODY, "--"));
    // The sanitizer runtime that a sanitized build of the library needs
    // first (and its options) is handed to the child's java by name (runuser
    // would drop LD_PRELOAD in any case).
    List<String> handOver = new ArrayList<>();
    for (String name : new String[] {"LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS",
        "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      String value = System.getenv(name);
      if (value != null && !value.isEmpty()) {
        handOver.add(name + "=" + reachableSuppressions(value));
      }
    }
    if (!handOver.isEmpty()) {
      prefix.add("env");
      prefix.addAll(handOver);
    }
    try (ChildJvm child = new ChildJvm(prefix, launch, CacheRootChild.class, env,
        row.how, root, server.adBase(), adl)) {
      assertTrue(child.awaitLine("DONE", 20_000), row + ": " + child.lines);
      assertEquals("DELIVERY code=0 name=fresh-" + seq, child.line("DELIVERY"),
          row + ": the text ad is shown: " + child.lines);
      List<String> errors;
      synchronized (child.lines) {
        errors = child.lines.stream().filter(l -> l.startsWith("toviad: cache folder"))
            .collect(Collectors.toList());
      }
      File kept = new File(root + "/pub/" + adl + "/data.txt");
      if (row.cause == null) {
        assertEquals(List.of(), errors, row + ": no complaint about a usable root");
        assertTrue(kept.isFile(), row + ": the ad is kept in " + kept);
      } else {
        assertEquals(List.of("toviad: cache folder " + root + " " + row.cause
                + ": no ad can be kept and media ads cannot be shown"), errors,
            row + ": one error line naming the folder and the cause; all lines: " + child.lines);
        assertFalse(kept.exists(), row + ": nothing kept");
      }
      String[] left = new File(root).list();
      if (left != null) {
        for (String n : left) {
          assertFalse(n.startsWith(".toviad-check"), row + ": the probe file is gone: " + n);
        }
      }
      child.assertNoCheckJniComplaint();
    }
  }
}
