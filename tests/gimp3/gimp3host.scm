;; SPDX-License-Identifier: GPL-3.0-or-later
; Helpers for the Script-Fu 3 test scripts that gimp3host.py runs.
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

; A new image-width x image-height image of the given precision
; (PRECISION-...) holding one layer of type (RGB-IMAGE, RGBA-IMAGE) at
; (x, y), filled from a raw file of its size; returns (image layer).
(define (host-image image-width image-height x y width height precision type raw)
  (let* ((img (car (gimp-image-new-with-precision image-width image-height RGB precision)))
         (lyr (car (gimp-layer-new img "input" width height type 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img lyr 0 0)
    (gimp-layer-set-offsets lyr x y)
    (prisel-test-read #:drawable lyr #:path raw)
    (list img lyr)))

; The drawable's pixels to a raw file, exactly.
(define (host-write drawable path)
  (prisel-test-write #:drawable drawable #:path path))

; The drawable's filters and their settings to a text file.
(define (host-filters drawable path)
  (prisel-test-filters #:drawable drawable #:path path))
