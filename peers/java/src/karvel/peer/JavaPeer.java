// SPDX-License-Identifier: MIT
// karvel-java-peer: a peer of libKarvel built on Ice for Java from its own
// translation of the two Slice definitions. It plays the trace tool (commands
// on standard input, one answer line each on standard output) and, with
// --broker, the trace tool's event broker.
//
//   java karvel.peer.JavaPeer [--broker ENDPOINTS] [--config FILE]
//
// Every answer is one line; "events N" answers "events COUNT" and then one
// line per event. An Ice exception answers "exception ICE_ID"; any other
// failure "error TEXT".
package karvel.peer;

import com.zeroc.Ice.Communicator;
import com.zeroc.Ice.InitializationData;
import com.zeroc.Ice.ObjectAdapter;
import com.zeroc.Ice.Util;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.List;

public final class JavaPeer {
    private static final String BROKER_IDENTITY = "TargetEventBroker";
    // A guard against a debugger that never sends, not a timing assertion.
    private static final long EVENT_LIMIT_MILLIS = 60_000;

    private JavaPeer() {}

    public static void main(String[] args) throws Exception {
        String brokerEndpoints = null;
        String configFile = null;
        for (int i = 0; i < args.length; ++i) {
            if (args[i].equals("--broker") && i + 1 < args.length) {
                brokerEndpoints = args[++i];
            } else if (args[i].equals("--config") && i + 1 < args.length) {
                configFile = args[++i];
            } else {
                System.err.println("usage: JavaPeer [--broker ENDPOINTS] [--config FILE]");
                System.exit(2);
            }
        }
        final PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        try (Communicator communicator = Util.initialize(initData(configFile))) {
            final RecordingBroker broker = brokerEndpoints == null ? null : serveBroker(communicator, brokerEndpoints);
            out.println("java-peer: ready");
            serve(new TraceCommands(communicator), broker, out);
        }
    }

    // The peers speak encoding 1.0; Ice for Java would default to 1.1. One
    // dispatch thread keeps the events in the order they were sent.
    private static InitializationData initData(String configFile) {
        final InitializationData init = new InitializationData();
        init.properties = Util.createProperties();
        init.properties.setProperty("Ice.Default.EncodingVersion", "1.0");
        init.properties.setProperty("Ice.ThreadPool.Server.Size", "1");
        init.properties.setProperty("Ice.ThreadPool.Server.SizeMax", "1");
        if (configFile != null) {
            init.properties.load(configFile);
        }
        return init;
    }

    private static RecordingBroker serveBroker(Communicator communicator, String endpoints) {
        final ObjectAdapter adapter = communicator.createObjectAdapterWithEndpoints("JavaPeerBroker", endpoints);
        final RecordingBroker broker = new RecordingBroker();
        adapter.add(broker, Util.stringToIdentity(BROKER_IDENTITY));
        adapter.activate();
        return broker;
    }

    private static void serve(TraceCommands commands, RecordingBroker broker, PrintStream out)
        throws IOException, InterruptedException {
        final BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null;) {
            final String trimmed = line.trim();
            if (trimmed.isEmpty()) {
                continue;
            }
            final int space = trimmed.indexOf(' ');
            final String command = space < 0 ? trimmed : trimmed.substring(0, space);
            final String rest = space < 0 ? "" : trimmed.substring(space + 1);
            if (command.equals("quit")) {
                out.println("bye");
                return;
            }
            if (command.equals("events")) {
                printEvents(broker, rest.trim(), out);
                continue;
            }
            out.println(answer(commands, command, rest));
        }
    }

    private static String answer(TraceCommands commands, String command, String rest) {
        try {
            return commands.run(command, rest);
        } catch (com.zeroc.Ice.Exception ex) {
            return "exception " + ex.ice_id();
        } catch (RuntimeException ex) {
            return "error " + ex.getMessage();
        }
    }

    private static void printEvents(RecordingBroker broker, String count, PrintStream out)
        throws InterruptedException {
        if (broker == null) {
            out.println("error no broker");
            return;
        }
        final int wanted;
        try {
            wanted = Integer.parseInt(count);
        } catch (NumberFormatException ex) {
            out.println("error events COUNT");
            return;
        }
        final List<String> events = broker.await(wanted, EVENT_LIMIT_MILLIS);
        out.println("events " + events.size());
        events.forEach(out::println);
    }
}
