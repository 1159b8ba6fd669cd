package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertFalse;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;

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
    String cp = new File(main.getProtectionDomain().getCodeSource().getLocation().getPath())
        + File.pathSeparator
        + new File(Ad_Utils.class.getProtectionDomain().getCodeSource().getLocation().getPath());
    List<String> cmd = new ArrayList<>(prefix);
    cmd.addAll(Arrays.asList(
        System.getProperty("java.home") + "/bin/java", "-Xcheck:jni", "-Dfile.encoding=UTF-8",
        "-Dtoviad.lib=" + System.getProperty("toviad.lib"), "-cp", cp, main.getName()));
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
}
