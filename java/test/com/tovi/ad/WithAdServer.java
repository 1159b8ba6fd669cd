package com.tovi.ad;

import java.io.IOException;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;

/**
 * A test class whose cases talk to one loopback {@link AdServer}: the library loaded, the server
 * started before the first case and closed after the last, the library's switches reset before
 * every case.
 */
abstract class WithAdServer {
  protected static AdServer server;

  @BeforeAll
  static void startServer() throws IOException {
    TestDriver.ensureLoaded();
    server = new AdServer();
  }

  @AfterAll
  static void stopServer() {
    server.close();
  }

  @BeforeEach
  void resetSwitches() {
    Engine.defaults();
  }
}
