;; SPDX-License-Identifier: GPL-3.0-or-later
; The results of a Script-Fu test script, for gimphost.py and gimp3host.py:
; loaded before gimphost.scm or gimp3host.scm (both Script-Fus read it).
;
; Results go to one file, one line per report: the name, then each value as
; `write` prints it, separated by tabs; the last line is END (a script that
; stopped early has none).  Batch-mode `display` goes nowhere, hence the file.

(define host-port #f)

(define (host-open path)
  (set! host-port (open-output-file path)))

(define (host-report name . vals)
  (display name host-port)
  (for-each (lambda (v) (display "\t" host-port) (write v host-port)) vals)
  (newline host-port))

(define (host-close)
  (display "END" host-port)
  (newline host-port)
  (close-output-port host-port))

; The status of a procedure call made as (catch "ERR" (proc ...)):
; "success" for (#t), "cancel" for (#f), "error" when it raised an error.
(define (host-status result)
  (cond ((equal? result "ERR") "error")
        ((and (pair? result) (eq? (car result) #t)) "success")
        ((and (pair? result) (eq? (car result) #f)) "cancel")
        (else "unknown")))
