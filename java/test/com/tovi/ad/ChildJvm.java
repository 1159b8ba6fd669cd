package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertFalse;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * A child JVM that runs a main class of the tests with the shipped library under -Xcheck:jni, its
 * output lines (standard error included) collected as they come.
 */
class ChildJvm implements AutoCloseable {
  final Process process;
  final List<String> lines = Collections.synchronizedList(new ArrayList<>());

  ChildJvm(Class<?> main, Map<String, String> env, String... args) throws IOException {
    this(Collections.emptyList(), main, env, args);
  }

  /** The same, the java command run by the command {@code prefix} (such as runuser). */
  ChildJvm(List<String> prefix, Class<?> main, Map<String, String> env, String... args)
      throws IOException {
    this(prefix, new Launch(classFolders(main), System.getProperty("toviad.lib")), main, env,
        args);
  }

  /** The class path and the library a child starts with. */
  static final class Launch {
    final String classPath;
    final String library;

    Launch(String classPath, String library) {
      this.classPath = classPath;
      this.library = library;
    }

    /**
     * Copies of the class folders of {@code main} and the Java half, and of the library, in
     * {@code dir}, readable by every user: for a child run as another user, who may not reach the
     * folders of the build (a checkout inside a folder only its owner may enter).
     */
    static Launch copiedInto(Path dir, Class<?> main) throws IOException {
      List<String> copies = new ArrayList<>();
      int n = 0;
      for (String folder : classFolders(main).split(File.pathSeparator)) {
        Path to = dir.resolve("classes" + n++);
        copyTree(Paths.get(folder), to);
        copies.add(to.toString());
      }
      Path lib = Paths.get(System.getProperty("toviad.lib"));
      Path libCopy = dir.resolve(lib.getFileName());
      Files.copy(lib, libCopy, StandardCopyOption.REPLACE_EXISTING);
      readableByAll(libCopy);
      return new Launch(String.join(File.pathSeparator, copies), libCopy.toString());
    }
  }

  /** The same, started from {@code launch}. */
  ChildJvm(List<String> prefix, Launch launch, Class<?> main, Map<String, String> env,
      String... args) throws IOException {
    List<String> cmd = new ArrayList<>(prefix);
    cmd.addAll(Arrays.asList(
        System.getProperty("java.home") + "/bin/java", "-Xcheck:jni", "-Dfile.encoding=UTF-8",
        "-Dtoviad.lib=" + launch.library, "-cp", launch.classPath, main.getName()));
    cmd.addAll(Arrays.asList(args));
    ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
    pb.environment().put("LC_ALL", "C.UTF-8");
    pb.environment().putAll(env);
    process = pb.start();
    Thread reader = new Thread(() -> {
      try (BufferedReader r = new BufferedReader(
          new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
        for (String l; (l = r.readLine()) != null; ) {
          lines.add(l);
        }
      } catch (IOException e) {
        // the child is gone
      }
    }, "child-output");
    reader.setDaemon(true);
    reader.start();
  }

  /** The first line so far that starts with prefix, or null. */
  String line(String prefix) {
    synchronized (lines) {
      return lines.stream().filter(l -> l.startsWith(prefix)).findFirst().orElse(null);
    }
  }

  boolean awaitLine(String prefix, long ms) throws InterruptedException {
    return Waits.eventually(() -> line(prefix) != null, ms);
  }

  void assertNoCheckJniComplaint() {
    synchronized (lines) {
      for (String l : lines) {
        assertFalse(l.matches(".*(WARNING in native method|FATAL ERROR in native method"
            + "|WARNING: JNI|JNI DETECTED ERROR).*"), "child: " + l);
      }
    }
  }

  @Override
  public void close() {
    process.destroyForcibly();
  }

  private static String classFolders(Class<?> main) {
    return new File(main.getProtectionDomain().getCodeSource().getLocation().getPath())
        + File.pathSeparator
        + new File(Ad_Utils.class.getProtectionDomain().getCodeSource().getLocation().getPath());
  }

  private static void copyTree(Path from, Path to) throws IOException {
    try (Stream<Path> s = Files.walk(from)) {
      for (Path p : (Iterable<Path>) s::iterator) {
        Path target = to.resolve(from.relativize(p).toString());
        if (Files.isDirectory(p)) {
          Files.createDirectories(target);
        } else {
          Files.copy(p, target, StandardCopyOption.REPLACE_EXISTING);
        }
        readableByAll(target);
      }
    }
  }

  private static void readableByAll(Path p) throws IOException {
    Files.setPosixFilePermissions(p, PosixFilePermissions.fromString(
        Files.isDirectory(p) ? "rwxr-xr-x" : "rw-r--r--"));
  }
}
