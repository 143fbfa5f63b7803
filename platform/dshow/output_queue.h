// COutputQueue: delivers an output pin's samples and stream events to the downstream input
// pin in order, in batches, from a thread of its own (or on the caller's thread).
#pragma once

#include <deque>
#include <vector>

#include "platform/dshow/event.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"

// The queue itself is the lock that guards its state.
class COutputQueue : public CCritSec {
 public:
  // `inputPin` must offer IMemInputPin (E_NOINTERFACE through `result` otherwise). With
  // bAuto the queue runs a thread only when the pin's ReceiveCanBlock answers S_OK;
  // otherwise bQueue decides. Samples go downstream through ReceiveMultiple, at most
  // `batchSize` at a time; with bBatchExact only full batches go, unless a stream event,
  // SendAnyway or a flush ends the batch. `listSize` is a capacity hint; `flushingOpt`
  // changes nothing (samples that arrive during a flush are always dropped).
  COutputQueue(IPin* inputPin, HRESULT* result, BOOL bAuto = TRUE, BOOL bQueue = TRUE,
               LONG batchSize = 1, BOOL bBatchExact = FALSE, LONG listSize = 50,
               DWORD priority = THREAD_PRIORITY_NORMAL, bool flushingOpt = false);
  // Ends the thread (a delivery in progress completes first) and releases every sample
  // still held; stream events not yet delivered are dropped.
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  // Takes over the caller's reference. S_OK when queued; S_FALSE during a flush; after a
  // delivery that was not answered with S_OK, that answer, until the next EndFlush. The
  // sample is released whenever it is not queued.
  HRESULT Receive(IMediaSample* sample);
  // Receive for each sample (all references are taken over); `processed` counts the ones
  // queued; answers S_OK or the first other answer.
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed);
  // Stream events, delivered in order with the samples; each ends the batch before it.
  // EOS is dropped during a flush.
  void EOS();
  void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // Drops and releases every queued sample, forwards BeginFlush downstream at once, and
  // drops what arrives until EndFlush.
  void BeginFlush();
  // Waits for a delivery in progress to end, forwards EndFlush downstream, then accepts
  // samples again.
  void EndFlush();
  // Sends the samples held for a batch at once, even a partial batch.
  void SendAnyway();
  // Nothing queued or held and nothing being delivered.
  BOOL IsIdle();

 private:
  enum class Kind { Sample, NewSegment, EndOfStream, SendNow };
  struct Packet {
    Kind kind;
    IMediaSample* sample;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    double rate;
  };

  static DWORD WINAPI ThreadEntry(LPVOID queue);
  DWORD ThreadProc();
  // Under the lock: the leading batch of samples, or the leading stream event, if it may go.
  size_t SendableCount();
  void TakeWork(std::deque<Packet>* work);
  // Delivers taken work; m_DeliveryLock held.
  void Deliver(std::deque<Packet>& work);
  // Adds a packet and lets the thread (or, without one, this thread) deliver what may go.
  // A sample or end of stream is refused during a flush (S_FALSE), and a sample after a
  // refused delivery (that answer); the caller still owns a refused sample's reference.
  HRESULT Push(const Packet& packet);
  void DeliverOnCallerThread();

  IPin* m_pPin;                // counted
  IMemInputPin* m_pInputPin;   // counted
  LONG m_lBatchSize;
  BOOL m_bBatchExact;
  bool m_bThread;
  HANDLE m_hThread;
  CAMEvent m_evWork;
  // Held from taking work until it has been delivered, so that EndFlush can wait for it.
  CCritSec m_DeliveryLock;
  std::deque<Packet> m_queue;
  // The samples of the batch being delivered; kept so a delivery allocates nothing.
  // m_DeliveryLock held.
  std::vector<IMediaSample*> m_batch;
  bool m_bTerminate;
  bool m_bFlushing;
  bool m_bDelivering;
  HRESULT m_hr;
};
