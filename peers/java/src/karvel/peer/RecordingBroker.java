// SPDX-License-Identifier: MIT
// The trace tool's event receiver: keeps every event a debugger forwards, in
// the order the single dispatch thread delivers them.
package karvel.peer;

import com.zeroc.Ice.Current;
import java.util.ArrayList;
import java.util.List;

final class RecordingBroker implements Orvo.Mek.Trace.TargetEventBroker {
    private final List<String> events = new ArrayList<>();

    @Override
    public void OnFileDownloadComplete(String targetName, String fileName, Current current) {
        record("OnFileDownloadComplete", targetName + " " + fileName);
    }

    @Override
    public void OnPreConnect(String targetName, Current current) {
        record("OnPreConnect", targetName);
    }

    @Override
    public void OnConnect(String targetName, Current current) {
        record("OnConnect", targetName);
    }

    @Override
    public void OnPreDisconnect(String targetName, Current current) {
        record("OnPreDisconnect", targetName);
    }

    @Override
    public void OnDisconnect(String targetName, Current current) {
        record("OnDisconnect", targetName);
    }

    @Override
    public void OnTargetHalt(String targetName, Current current) {
        record("OnTargetHalt", targetName);
    }

    @Override
    public void OnBreakpointHit(String targetName, Current current) {
        record("OnBreakpointHit", targetName);
    }

    @Override
    public void OnTargetPreRun(String targetName, Current current) {
        record("OnTargetPreRun", targetName);
    }

    @Override
    public void OnTargetRun(String targetName, Current current) {
        record("OnTargetRun", targetName);
    }

    @Override
    public void OnChangedPC(String targetName, Current current) {
        record("OnChangedPC", targetName);
    }

    /**
     * Waits until at least {@code count} events have arrived or
     * {@code limitMillis} has passed (a guard against a hung debugger), and
     * returns every event so far.
     */
    synchronized List<String> await(int count, long limitMillis) throws InterruptedException {
        final long deadline = System.currentTimeMillis() + limitMillis;
        while (events.size() < count) {
            final long left = deadline - System.currentTimeMillis();
            if (left <= 0) {
                break;
            }
            wait(left);
        }
        return new ArrayList<>(events);
    }

    private synchronized void record(String operation, String arguments) {
        events.add(operation + " " + arguments);
        notifyAll();
    }
}
