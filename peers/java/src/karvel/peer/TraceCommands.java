// SPDX-License-Identifier: MIT
// The trace tool's side of the wire: one command line in, one answer line
// out, each a single remote call on the factory or on the chosen CPU. The
// answers carry the raw results, so the caller can compare them with what the
// debugger holds and with what the library's own client reports.
package karvel.peer;

import Orvo.Mek.Wexen.MemoryLocation;
import Orvo.Mek.Wexen.MemoryLocationPair;
import Orvo.Mek.Wexen.TargetAdapterICE;
import Orvo.Mek.Wexen.TargetAdapterICEFactoryPrx;
import Orvo.Mek.Wexen.TargetAdapterICEPrx;
import com.zeroc.Ice.Communicator;
import java.util.Arrays;
import java.util.StringJoiner;

final class TraceCommands {
    private final Communicator communicator;
    private TargetAdapterICEFactoryPrx factory;
    private TargetAdapterICEPrx cpu;

    TraceCommands(Communicator communicator) {
        this.communicator = communicator;
    }

    /** Runs one command; {@code rest} is the line after the command word. */
    String run(String command, String rest) {
        final String trimmed = rest.trim();
        final String[] words = trimmed.isEmpty() ? new String[0] : trimmed.split("\\s+");
        switch (command) {
        case "factory":
            return findFactory(rest.trim());
        case "cpu":
            return findCpu(rest.trim());
        case "ids":
            return String.join(" ", requireCpu().ice_ids());
        case "factory-ids":
            return String.join(" ", requireFactory().ice_ids());
        case "load":
            return Integer.toString(requireCpu().LoadOutFile(rest.trim()));
        case "procid": {
            final TargetAdapterICE.GetProcessorIDResult r = requireCpu().GetProcessorID();
            return r.returnValue + " " + r.processorId;
        }
        case "proctype": {
            final TargetAdapterICE.GetProcessorTypeResult r = requireCpu().GetProcessorType();
            return r.returnValue + " " + r.processorType;
        }
        case "label": {
            final TargetAdapterICE.GetLabelResult r = requireCpu().GetLabel();
            return r.returnValue + " " + r.label;
        }
        case "type": {
            final TargetAdapterICE.GetTypeResult r = requireCpu().GetType();
            return r.returnValue + " " + r.targetType;
        }
        case "rev": {
            final TargetAdapterICE.GetSiliconRevisionResult r = requireCpu().GetSiliconRevision();
            return r.returnValue + " " + r.siliconRevision;
        }
        case "write":
            return memoryWrite(words);
        case "read":
            return memoryRead(words);
        case "regid": {
            // An absent name asks for the empty one.
            final TargetAdapterICE.GetRegisterIdResult r = requireCpu().GetRegisterId(rest.trim());
            return r.returnValue + " " + r.registerId;
        }
        case "regwrite":
            expect(words, 2);
            return Integer.toString(requireCpu().RegisterWrite(number(words[0]), number(words[1])));
        case "regread": {
            expect(words, 1);
            final TargetAdapterICE.RegisterReadResult r = requireCpu().RegisterRead(number(words[0]));
            return r.returnValue + " " + r.value;
        }
        case "map":
            return modifyMemoryMap(words);
        case "sim": {
            final TargetAdapterICE.IsSimulatorResult r = requireCpu().IsSimulator();
            return r.returnValue + " " + r.simulator;
        }
        case "pause":
            return Integer.toString(requireCpu().TargetPause());
        case "resume":
            return Integer.toString(requireCpu().TargetResume());
        default:
            throw new IllegalArgumentException("unknown command " + command);
        }
    }

    private String findFactory(String proxyText) {
        factory = TargetAdapterICEFactoryPrx.checkedCast(communicator.stringToProxy(proxyText));
        return factory == null ? "factory none" : "factory ok";
    }

    // The proxy the debugger hands out says which encoding it expects.
    private String findCpu(String label) {
        cpu = requireFactory().GetTargetAdapter(label);
        if (cpu == null) {
            return "cpu null";
        }
        return "cpu ok encoding=" + com.zeroc.Ice.Util.encodingVersionToString(cpu.ice_getEncodingVersion());
    }

    // write PAGE ADDRESS LENGTH WORD...
    private String memoryWrite(String[] words) {
        if (words.length < 3) {
            throw new IllegalArgumentException("write PAGE ADDRESS LENGTH WORD...");
        }
        final int[] data = new int[words.length - 3];
        for (int i = 0; i < data.length; ++i) {
            data[i] = number(words[3 + i]);
        }
        final TargetAdapterICE.MemoryWriteResult r =
            requireCpu().MemoryWrite(location(words[0], words[1]), data, number(words[2]));
        return r.returnValue + " " + r.writtenLength;
    }

    // read PAGE ADDRESS LENGTH: status, length read, then every word in hex.
    private String memoryRead(String[] words) {
        expect(words, 3);
        final TargetAdapterICE.MemoryReadResult r =
            requireCpu().MemoryRead(location(words[0], words[1]), number(words[2]));
        final StringJoiner answer = new StringJoiner(" ");
        answer.add(Integer.toString(r.returnValue)).add(Integer.toString(r.readLength));
        Arrays.stream(r.data).forEach(word -> answer.add(String.format("%08x", word)));
        return answer.toString();
    }

    // map PAGE1 ADDRESS1 PAGE2 ADDRESS2
    private String modifyMemoryMap(String[] words) {
        expect(words, 4);
        final MemoryLocationPair pair =
            new MemoryLocationPair(location(words[0], words[1]), location(words[2], words[3]));
        return Integer.toString(requireCpu().ModifyMemoryMap(pair));
    }

    private TargetAdapterICEFactoryPrx requireFactory() {
        if (factory == null) {
            throw new IllegalStateException("no factory");
        }
        return factory;
    }

    private TargetAdapterICEPrx requireCpu() {
        if (cpu == null) {
            throw new IllegalStateException("no cpu");
        }
        return cpu;
    }

    // Pages travel as 16 bits: -1 and 65535 are the same page.
    private static MemoryLocation location(String page, String address) {
        return new MemoryLocation((short) number(page), number(address));
    }

    private static void expect(String[] words, int count) {
        if (words.length != count) {
            throw new IllegalArgumentException("expected " + count + " operands");
        }
    }

    // Decimal or 0x-hex, signed or as unsigned 32-bit.
    private static int number(String text) {
        return (int) Long.decode(text).longValue();
    }
}
