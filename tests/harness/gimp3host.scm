;; SPDX-License-Identifier: GPL-3.0-or-later
; Helpers for the Script-Fu 3 test scripts that gimp3host.py runs (after
; host_report.scm: host-open, host-report, host-close,
; host-status).

; The message of the last error that a (catch ...) caught, "" until one
; is: *error-hook* keeps it, then hands the error on as before.
(define host-error "")
(define host-error-hook *error-hook*)
(set! *error-hook*
      (lambda args
        (set! host-error (if (and (pair? args) (string? (car args))) (car args) ""))
        (apply host-error-hook args)))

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
